// Batches of eight slices through the eight-lane tree and the model.
#include "WaveletModelReconstruction.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "CLDWT2D8.h"
#include "PacketTree.h"
#include "WaveletSizes.h"

namespace korvex {

namespace {
constexpr int32_t kLanes = CLDWT2Dx::kLanes;
}  // namespace

// Pixel by pixel, so that the batch is written in order while the slices are read side by side.
void Interleave(float* batch, const float* slices, int32_t used, size_t values) {
    for (size_t p = 0; p < values; ++p)
        for (int32_t s = 0; s < used; ++s) batch[kLanes * p + s] = slices[static_cast<size_t>(s) * values + p];
}

void Deinterleave(float* images, const float* batch, int32_t used, size_t values) {
    for (size_t p = 0; p < values; ++p)
        for (int32_t s = 0; s < used; ++s) images[static_cast<size_t>(s) * values + p] = batch[kLanes * p + s];
}

int ReconstructWithModel(CLDWT2D8& level, float* out, const float* in, int32_t count, int32_t height,
                         int32_t width, int32_t depth, int32_t n, int64_t treeValues) {
    const size_t sliceValues = static_cast<size_t>(height) * static_cast<size_t>(width);
    const size_t pixels = static_cast<size_t>(n) * static_cast<size_t>(n);
    // Lanes without a slice keep what an earlier batch left there; their images are not delivered.
    std::vector<float> batchIn(kLanes * sliceValues, 0.0f);
    std::vector<float> batchOut(kLanes * pixels);
    std::vector<float> tree(kLanes * static_cast<size_t>(treeValues));
    PacketTree walk(LevelSizes({height, width}, std::max(depth, 1), level.WaveletSize), kLanes);
    WLMODELAPP8& model = *level.model;
    for (int32_t first = 0; first < count; first += kLanes) {
        const int32_t used = std::min(kLanes, count - first);
        Interleave(batchIn.data(), in + static_cast<size_t>(first) * sliceValues, used, sliceValues);
        if (walk.Compute(level, batchIn.data(), tree.data(), tree.size()) != 0) return 1;
        if (model.Apply(tree.data(), treeValues, batchOut.data()) != 0) return 1;
        Deinterleave(out + static_cast<size_t>(first) * pixels, batchOut.data(), used, pixels);
    }
    return 0;
}

}  // namespace korvex
