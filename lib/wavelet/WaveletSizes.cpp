// Level sizes and the coefficient count of the wavelet decompositions.
#include "WaveletSizes.h"

namespace korvex {

// Each level adds taps - 1 to a side and halves it, rounding down: 5 x 5 with two taps gives 3 x
// 3, then 2 x 2. The other functions repeat this step, taking a depth below one as one level.
// Those returning a number can stop early once the size repeats.
LevelSize BandSize(LevelSize image, int32_t taps) { return {(image.rows + taps - 1) / 2, (image.cols + taps - 1) / 2}; }

std::vector<LevelSize> LevelSizes(LevelSize image, int32_t levels, int32_t taps) {
    std::vector<LevelSize> sizes{image};
    // A 64-bit k can pass the largest levels without overflowing.
    for (int64_t k = 1; k <= levels || k == 1; ++k) sizes.push_back(BandSize(sizes.back(), taps));
    return sizes;
}

int32_t FirstEmptyLevel(LevelSize image, int32_t levels, int32_t taps) {
    LevelSize current = image;
    for (int64_t k = 1; k <= levels || k == 1; ++k) {
        const LevelSize band = BandSize(current, taps);
        if (band.values() == 0) return static_cast<int32_t>(k);
        if (band == current) return 0;
        current = band;
    }
    return 0;
}

int64_t PacketTreeValues(LevelSize image, int32_t depth, int32_t taps) {
    constexpr int64_t kMax = INT64_MAX;
    LevelSize current = image;
    int64_t blocks = 1;  // leaves so far, saturated
    for (int64_t k = 1; k <= depth || k == 1; ++k) {
        const LevelSize band = BandSize(current, taps);
        blocks = blocks > kMax / 4 ? kMax : 4 * blocks;
        // A settled size alone is not enough, as blocks still quadruples until it saturates at
        // level 32.
        if (band == current && blocks == kMax) break;  // nothing changes any more
        current = band;
    }
    const int64_t leaf = current.values();
    // Also keeps the division below from dividing by zero.
    if (leaf == 0) return 0;
    return blocks > kMax / leaf ? kMax : blocks * leaf;
}

int64_t CoefficientCount(LevelSize image, int32_t levels, int32_t taps) {
    int64_t total = 0;
    LevelSize current = image;
    for (int32_t n = levels;; --n) {
        const LevelSize band = BandSize(current, taps);
        if (band.values() == 0) return total;
        if (n < 2) return total + 4 * band.values();
        // Of the n levels left, n - 1 add three bands and the last adds four.
        if (band == current) return total + 3 * band.values() * (n - 1) + 4 * band.values();
        total += 3 * band.values();
        current = band;
    }
}

}  // namespace korvex
