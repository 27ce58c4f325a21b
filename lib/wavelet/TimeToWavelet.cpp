// The time-to-wavelet transform of a stack of slices.
#include "TimeToWavelet.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "CLDWT2D.h"
#include "PacketTree.h"
#include "WaveletSizes.h"

namespace {

template <class Sample>
int Transform(CLDWT2D& dwt, double* out, const Sample* src, int32_t count, int32_t height, int32_t width, int32_t depth,
              int64_t L) {
    const int32_t levels = std::max(depth, 1);
    const size_t sliceValues = static_cast<size_t>(height) * static_cast<size_t>(width);
    const size_t record = static_cast<size_t>(L);
    PacketTree tree(LevelSizes({height, width}, levels, dwt.WaveletSize), 1);
    std::vector<float> converted;  // one double slice at a time, as float
    std::vector<float> values;     // the first L values of a slice's tree
    if (!std::is_same<Sample, float>::value) converted.resize(sliceValues);
    if (levels > 1) values.resize(record);
    for (int32_t k = 0; k < count; ++k) {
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
        const float* first;
        if (levels == 1) {
            if (dwt.RunLevel(image, height, width) != 0) return 1;
            first = dwt.levelOutput.data();
        } else {
            if (tree.Compute(dwt, image, values.data(), record) != 0) return 1;
            first = values.data();
        }
        std::copy(first, first + record, out + static_cast<size_t>(k) * record);
    }
    return 0;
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
