// The time-to-wavelet transform: each of `count` Height x Width slices (time samples by
// projections, one after another) becomes one record of L doubles, the first L values of its
// wavelet packet tree of `depth` levels (a depth below 1 counts as 1), L being the coefficient
// count of a decomposition of that depth.  clT2WL2 reads float slices, clT2WL double ones.  The
// arguments are checked and the filters stored by the entry points.
#pragma once

#include <cstdint>

namespace korvex {

class CLDWT2D;

int TimeToWavelet(CLDWT2D& dwt, double* out, const float* src, int32_t count, int32_t height, int32_t width,
                  int32_t depth, int64_t L);
int TimeToWavelet(CLDWT2D& dwt, double* out, const double* src, int32_t count, int32_t height, int32_t width,
                  int32_t depth, int64_t L);

}  // namespace korvex
