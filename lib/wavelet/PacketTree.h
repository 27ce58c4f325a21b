// The full quad tree of a wavelet packet decomposition: every band of every level decomposed
// again, down to `depth` levels.  Column-major, the tree of depth d of an image is its 4^d leaves
// of H(d) x W(d) laid out one after another in band order (band of level 1 first, then of level
// 2, ...), so it is built by walking the tree depth first and appending each leaf level's output
// record.  Only the first `limit` values are produced: sub-trees that start beyond them are never
// computed.  The walk keeps one level output per tree level instead of recursing, so the depth is
// bounded by memory, not by the stack.
//
// Level is any level operation with RunLevel(image, rows, cols) and a levelOutput of four
// consecutive bands; `lanes` values per pixel (one, or eight for interleaved slices).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "WaveletSizes.h"

namespace korvex {

class PacketTree {
public:
    // sizes: the image and the bands of every level, as LevelSizes gives them (depth + 1 entries).
    PacketTree(std::vector<LevelSize> sizes, int32_t lanes)
        : sizes_(std::move(sizes)), lanes_(lanes), outputs_(sizes_.size()), nextBand_(sizes_.size(), 0) {}

    // The first `limit` values of the tree of `image` into dst.  0, or 1 when a level failed.
    template <class Level>
    int Compute(Level& level, const float* image, float* dst, size_t limit) {
        const size_t depth = sizes_.size() - 1;
        size_t k = 0;  // tree level of the node being decomposed (its input has sizes_[k])
        size_t written = 0;
        const float* input = image;
        for (;;) {
            if (level.RunLevel(input, static_cast<int32_t>(sizes_[k].rows), static_cast<int32_t>(sizes_[k].cols)) != 0)
                return 1;
            const float* record = level.levelOutput.data();
            const size_t recordValues = 4 * BandValues(k + 1);
            if (k + 1 < depth) {
                // The next level overwrites the level output: keep this node's bands apart.
                outputs_[k].assign(record, record + recordValues);
                nextBand_[k] = 0;
                input = outputs_[k].data();
                ++k;
                continue;
            }
            const size_t n = std::min(recordValues, limit - written);
            std::copy(record, record + n, dst + written);
            written += n;
            if (written >= limit) return 0;
            // Up to the nearest node with a band still to decompose.
            do {
                if (k == 0) return 0;
                --k;
            } while (++nextBand_[k] == 4);
            input = outputs_[k].data() + nextBand_[k] * BandValues(k + 1);
            ++k;
        }
    }

private:
    size_t BandValues(size_t k) const { return static_cast<size_t>(lanes_) * static_cast<size_t>(sizes_[k].values()); }

    std::vector<LevelSize> sizes_;
    int32_t lanes_;
    std::vector<std::vector<float>> outputs_;  // the bands of the node being expanded, per tree level
    std::vector<int> nextBand_;                // the band of that node being expanded now
};

}  // namespace korvex
