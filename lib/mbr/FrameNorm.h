// The norm of one frame of a set of eight interleaved vectors, as every eight-frame solver forms
// it: summed in index order in single precision, so that the stopping tests of the solvers and
// their references see the same values.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace korvex {

inline float FrameNorm(const std::vector<float>& set, int k) {
    constexpr size_t kFrames = 8;
    float sum = 0.0f;
    for (size_t j = static_cast<size_t>(k); j < set.size(); j += kFrames) sum += set[j] * set[j];
    return std::sqrt(sum);
}

}  // namespace korvex
