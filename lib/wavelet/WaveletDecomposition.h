// The decompositions on the device level: one level into four band arrays (clDWT2), and the
// N-level decomposition into a coefficient vector C and a size matrix S in the layout of
// wavedec2 (clWAVEDEC2, and with double arrays at the interface clWAVEDEC2m).  The arguments are
// checked and the filters stored by the entry points.
#pragma once

#include <cstdint>

#include "korvexctcl.h"

namespace korvex {

class CLDWT2D;

// One level of the Height x Width image X into the four band arrays of out, and the band size.
int DecomposeOneLevel(CLDWT2D& dwt, DWT2Bands& out, const float* X, int32_t height, int32_t width);

// C = [A(N), details of level N, ..., details of level 1], each level's details in the order
// horizontal, vertical, diagonal; S = the (N + 2) x 2 column-major size matrix: the
// approximation's size, the details' sizes from level N down to 1, the image's size.
// `L` is the coefficient count of the decomposition.
int Decompose(CLDWT2D& dwt, float* C, int32_t* S, const float* X, int32_t height, int32_t width, int32_t levels,
              int64_t L);
int Decompose(CLDWT2D& dwt, double* C, double* S, const float* X, int32_t height, int32_t width, int32_t levels,
              int64_t L);

}  // namespace korvex
