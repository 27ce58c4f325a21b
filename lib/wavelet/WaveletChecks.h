// Checks of the wavelet entry points' arguments before any device work or host write: the
// filters, the image size, and sizes at every level that the kernels can index with int
// arithmetic.  Each refusal is one line naming the entry point.
#pragma once

#include <cstdint>

namespace korvex {

// Both filters given, 1 ... 32 taps.
bool CheckWaveletFilters(const char* operation, const void* lo, const void* hi, int32_t taps);

// A Height x Width image of at least one sample, and a decomposition of `levels` levels (at
// least one) in which every level has values and every level's arrays can be indexed in int32.
bool CheckWaveletLevels(const char* operation, int32_t height, int32_t width, int32_t levels, int32_t taps);

// The coefficient count L of that decomposition, refused when it exceeds int32.  L, or 0 after
// the refusal.
int64_t CheckedCoefficientCount(const char* operation, int32_t height, int32_t width, int32_t levels, int32_t taps);

// The packet tree of `depth` levels holds the L values of a record (only one-tap filters can
// shrink it below that).
bool CheckTreeHoldsRecord(const char* operation, int32_t height, int32_t width, int32_t depth, int32_t taps,
                          int64_t L);

}  // namespace korvex
