// Argument checks of the wavelet entry points.
#include "WaveletChecks.h"

#include "ArgumentChecks.h"
#include "CLDWT2D.h"
#include "ClStatus.h"
#include "WaveletSizes.h"

namespace korvex {

// The upper limit keeps the filters inside the level's fixed array: StoreFilters fills at most
// kMaxWaveletTaps pairs, while WriteInputs uploads as many pairs as the tap count says.
bool CheckWaveletFilters(const char* operation, const void* lo, const void* hi, int32_t taps) {
    return CheckPointers(operation, {{lo, "Lo_D"}, {hi, "Hi_D"}}) &&
           CheckCount(operation, "WaveletSize", taps, 1, kMaxWaveletTaps);
}

bool CheckWaveletLevels(const char* operation, int32_t height, int32_t width, int32_t levels, int32_t taps) {
    if (!CheckCount(operation, "Height", height, 1) || !CheckCount(operation, "Width", width, 1)) return false;
    const int32_t empty = FirstEmptyLevel({height, width}, levels, taps);
    if (empty != 0) {
        Refuse("%s: level %d of a %d x %d image has no values with %d filter taps", operation, empty, height, width,
               taps);
        return false;
    }
    // Level sizes move monotonically towards a fixed point just below the filter length, so the
    // loop ends, after a few levels, at the first level that repeats its input size.
    LevelSize image{height, width};
    // The 64-bit counter cannot overflow even when `levels` is the largest int32, and `k == 1`
    // checks one level for a depth below 1, which the time-to-wavelet transform accepts.
    for (int64_t k = 1; k <= levels || k == 1; ++k) {
        const LevelSize band = BandSize(image, taps);
        // The rows pass result needs its own check because it can be the larger array: an image of
        // 5 rows whose bands have 2 gives 5 x 2w' = 10w' values, against 4 x 2w' = 8w' in the
        // output.
        if (!CheckProduct(operation, "the level input", {image.rows, image.cols}) ||
            !CheckProduct(operation, "the rows pass result", {image.rows, 2, band.cols}) ||
            !CheckProduct(operation, "the level output", {4, band.rows, band.cols}))
            return false;
        if (band == image) break;
        image = band;
    }
    return true;
}

// Levels that each fit can still add up to too many coefficients, hence this separate check. A
// valid count is at least 1, which leaves 0 free to mean refused.
int64_t CheckedCoefficientCount(const char* operation, int32_t height, int32_t width, int32_t levels, int32_t taps) {
    const int64_t count = CoefficientCount({height, width}, levels, taps);
    if (!CheckCount(operation, "the coefficient count L", count, 1)) return 0;
    return count;
}

bool CheckTreeHoldsRecord(const char* operation, int32_t height, int32_t width, int32_t depth, int32_t taps,
                          int64_t L) {
    const int64_t values = PacketTreeValues({height, width}, depth, taps);
    if (values >= L) return true;
    Refuse("%s: the packet tree of depth %d of a %d x %d image holds %lld values, fewer than the %lld of a record, "
           "with %d filter taps",
           operation, depth, height, width, static_cast<long long>(values), static_cast<long long>(L), taps);
    return false;
}

}  // namespace korvex
