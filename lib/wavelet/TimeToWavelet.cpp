// The time-to-wavelet transform of a stack of slices.  Slices go through the device eight at a
// time, interleaved into the lanes of the eight-lane level (CLDWT2D8): one level then costs the
// command latency of one level for eight slices, and its kernels filter the eight slices in
// vector arithmetic.  A stack's last few slices, too few to be worth a batch, go one by one
// through the context's single-lane level.  Both levels compute the same values per slice.
#include "TimeToWavelet.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "CLDWT2D.h"
#include "CLDWT2D8.h"
#include "PacketTree.h"
#include "WaveletSizes.h"

namespace korvex {

namespace {

constexpr int32_t kLanes = CLDWT2Dx::kLanes;
// From this many slices on, a partial batch (its empty lanes zero) costs less than the slices
// one at a time.
constexpr int32_t kSmallestBatch = 2;

// The first L values of each slice's tree, one slice at a time on the single-lane level.
template <class Sample>
int SliceBySlice(CLDWT2D& dwt, double* out, const Sample* src, int32_t first, int32_t count, int32_t height,
                 int32_t width, int32_t levels, size_t record) {
    const size_t sliceValues = static_cast<size_t>(height) * static_cast<size_t>(width);
    PacketTree tree(LevelSizes({height, width}, levels, dwt.WaveletSize), 1);
    std::vector<float> converted;  // one double slice at a time, as float
    std::vector<float> values;     // the first L values of a slice's tree
    if (!std::is_same<Sample, float>::value) converted.resize(sliceValues);
    if (levels > 1) values.resize(record);
    for (int32_t k = first; k < count; ++k) {
        const Sample* slice = src + static_cast<size_t>(k) * sliceValues;
        const float* image;
        if constexpr (std::is_same<Sample, float>::value) {
            image = slice;  // handed to the first level in place
        } else {
            std::transform(slice, slice + sliceValues, converted.begin(),
                           [](double v) { return static_cast<float>(v); });
            image = converted.data();
        }
        // A slice's record is written only once its tree is complete.
        const float* values0;
        if (levels == 1) {
            if (dwt.RunLevel(image, height, width) != 0) return 1;
            values0 = dwt.levelOutput.data();
        } else {
            if (tree.Compute(dwt, image, values.data(), record) != 0) return 1;
            values0 = values.data();
        }
        std::copy(values0, values0 + record, out + static_cast<size_t>(k) * record);
    }
    return 0;
}

// Slices [0, count) in batches of eight on an eight-lane level of this call, with the filters
// the single-lane level holds.
template <class Sample>
int InBatches(CLDWT2D& dwt, double* out, const Sample* src, int32_t count, int32_t height, int32_t width,
              int32_t levels, size_t record) {
    CLDWT2D8 batch(dwt.gpu);
    if (!batch.KernelsCreated()) return 1;  // after the clCreateKernel report
    float lo[kMaxWaveletTaps], hi[kMaxWaveletTaps];
    for (int32_t i = 0; i < kMaxWaveletTaps; ++i) {
        lo[i] = dwt.filterPairs[i].s[0];
        hi[i] = dwt.filterPairs[i].s[1];
    }
    batch.SetFilters(lo, hi, dwt.WaveletSize);
    const size_t sliceValues = static_cast<size_t>(height) * static_cast<size_t>(width);
    PacketTree tree(LevelSizes({height, width}, levels, dwt.WaveletSize), kLanes);
    std::vector<float> lanes(kLanes * sliceValues);  // pixel p of slice s at 8 p + s
    std::vector<float> values;                        // the first L values of each lane's tree
    if (levels > 1) values.resize(kLanes * record);
    for (int32_t first = 0; first < count; first += kLanes) {
        const int32_t used = std::min(kLanes, count - first);
        // Pixel by pixel, so that the interleaved image is written in order; empty lanes are zero.
        const Sample* slices[kLanes];
        for (int32_t s = 0; s < used; ++s) slices[s] = src + static_cast<size_t>(first + s) * sliceValues;
        float* pixel = lanes.data();
        if (used == kLanes) {
            for (size_t p = 0; p < sliceValues; ++p, pixel += kLanes)
                for (int32_t s = 0; s < kLanes; ++s) pixel[s] = static_cast<float>(slices[s][p]);
        } else {
            for (size_t p = 0; p < sliceValues; ++p, pixel += kLanes)
                for (int32_t s = 0; s < kLanes; ++s) pixel[s] = s < used ? static_cast<float>(slices[s][p]) : 0.0f;
        }
        const float* values0;
        if (levels == 1) {
            if (batch.RunLevel(lanes.data(), height, width) != 0) return 1;
            values0 = batch.levelOutput.data();
        } else {
            if (tree.Compute(batch, lanes.data(), values.data(), kLanes * record) != 0) return 1;
            values0 = values.data();
        }
        // Value by value, so that the lanes are read in order.
        double* records[kLanes];
        for (int32_t s = 0; s < used; ++s) records[s] = out + static_cast<size_t>(first + s) * record;
        const float* value = values0;
        for (size_t i = 0; i < record; ++i, value += kLanes)
            for (int32_t s = 0; s < used; ++s) records[s][i] = value[s];
    }
    return 0;
}

template <class Sample>
int Transform(CLDWT2D& dwt, double* out, const Sample* src, int32_t count, int32_t height, int32_t width, int32_t depth,
              int64_t L) {
    const int32_t levels = std::max(depth, 1);
    const size_t record = static_cast<size_t>(L);
    const int32_t left = count % kLanes;
    const int32_t batched = left >= kSmallestBatch ? count : count - left;
    if (batched > 0 && InBatches(dwt, out, src, batched, height, width, levels, record) != 0) return 1;
    return SliceBySlice(dwt, out, src, batched, count, height, width, levels, record);
}

}  // namespace

int TimeToWavelet(CLDWT2D& dwt, double* out, const float* src, int32_t count, int32_t height, int32_t width,
                  int32_t depth, int64_t L) {
    return Transform(dwt, out, src, count, height, width, depth, L);
}

int TimeToWavelet(CLDWT2D& dwt, double* out, const double* src, int32_t count, int32_t height, int32_t width,
                  int32_t depth, int64_t L) {
    return Transform(dwt, out, src, count, height, width, depth, L);
}

}  // namespace korvex
