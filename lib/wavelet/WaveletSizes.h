// Sizes of the wavelet decompositions: the bands of one level, the sizes of every level of a
// decomposition, and the coefficient count L of a decomposition of n levels (the length of
// the coefficient vector C, and of each record of the time-to-wavelet transform).  Pure
// arithmetic in 64 bits, shared by the library and the plug-ins, which size their results by L.
#pragma once

#include <cstdint>
#include <vector>

namespace korvex {

struct LevelSize {
    int64_t rows;
    int64_t cols;
    int64_t values() const { return rows * cols; }
    bool operator==(const LevelSize& other) const { return rows == other.rows && cols == other.cols; }
};

// Bands of one level of a rows x cols image with `taps` filter coefficients:
// floor((rows + taps - 1) / 2) x floor((cols + taps - 1) / 2).  Sizes and taps are non-negative.
LevelSize BandSize(LevelSize image, int32_t taps);

// Image and band sizes of a decomposition of `levels` levels (at least one): element 0 is the
// image, element k the bands of level k.
std::vector<LevelSize> LevelSizes(LevelSize image, int32_t levels, int32_t taps);

// The first level (1 ... max(levels, 1)) whose bands hold no values, or 0 when every level has
// values.  Only one-tap filters shrink an image to nothing.
int32_t FirstEmptyLevel(LevelSize image, int32_t levels, int32_t taps);

// Values of the packet tree of `depth` levels (4^d H(d) W(d), d = max(depth, 1)), saturated at
// INT64_MAX.  At least L for filters of two taps or more, whose bands keep half of each side or
// more; a one-tap filter can leave fewer.
int64_t PacketTreeValues(LevelSize image, int32_t depth, int32_t taps);

// L = f(rows, cols, levels): 0 when a level has no values, 4 h'w' below two levels, else
// 3 h'w' + f(h', w', levels - 1).  Once the band size repeats, every later level repeats it, so
// deep decompositions take no more steps than the sizes need to settle.
int64_t CoefficientCount(LevelSize image, int32_t levels, int32_t taps);

}  // namespace korvex
