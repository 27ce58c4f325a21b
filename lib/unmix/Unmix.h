// Pseudo-inverse spectral unmixing on the host: per pixel, the nW wavelength values times
// pinv(M) give the nC component values, for every block of a multi-wavelength image stack.
#pragma once

#include <cstdint>

namespace korvex {

// The sizes of one call, checked and widened to 64 bits.
struct UnmixShape {
    int64_t pixels = 0;  // d1·d2·d3·d4 per block
    int64_t blocks = 0;  // innerCount·middleCount·outerCount
    int32_t nW = 0;
    int32_t nC = 0;
    int32_t innerCount = 0;
    int32_t middleCount = 0;
    int32_t outerCount = 0;
};

// Arrays of 2^31 elements or more are refused: the exported contract addresses elements with
// 32-bit signed offsets, so such a call has no valid layout.
constexpr int64_t kUnmixElementLimit = int64_t(1) << 31;

// Fills shape and returns true when every dimension is non-negative and none of M, Mt, in and
// out would reach kUnmixElementLimit elements.
bool MakeUnmixShape(int32_t d1, int32_t d2, int32_t d3, int32_t d4, int32_t nW, int32_t innerCount,
                    int32_t middleCount, int32_t outerCount, int32_t nC, UnmixShape* shape);

// out block b = pinv(M) · in block b for b = (i3·middleCount + i2)·innerCount + i1, i3 outermost;
// Mt receives the transpose of M.  Returns false, with nothing written, for a refused shape or a
// null array that would have to be read or written.  Otherwise pinv(M) is computed before
// anything is written, so an allocation failure (std::bad_alloc, thrown) also leaves out and Mt
// untouched.  out must not overlap in.
bool UnmixPinv(double* out, double* Mt, const double* in, const double* M, int32_t d1, int32_t d2, int32_t d3,
               int32_t d4, int32_t nW, int32_t innerCount, int32_t middleCount, int32_t outerCount, int32_t nC);

}  // namespace korvex
