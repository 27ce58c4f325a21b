// The power-iteration estimate of ||A||.
#include "ModelNorm.h"

#include <algorithm>
#include <array>
#include <vector>

#include "EightVectorOperator.h"

namespace korvex {

float EstimateModelNorm(EightVectorOperator& product, int64_t signalLength, int32_t iterations) {
    constexpr int K = CLVSPMV8::kVectors;
    const int64_t pixels = product.OutputLength(signalLength);
    std::vector<float> v(static_cast<size_t>(K * pixels)), u(static_cast<size_t>(K * signalLength), 0.0f);
    // Eight deterministic starts: positive and of different shapes (a positive start is not
    // orthogonal to the leading singular vector of a model whose entries are non-negative).
    uint32_t state = 12345u;
    for (float& value : v) {
        state = state * 1664525u + 1013904223u;
        value = 0.5f + static_cast<float>(state >> 8) / 16777216.0f;
    }
    const std::array<int32_t, K> none = {};
    std::array<float, K> zero = {}, norms = {};
    // Normalise the starts through a product's own rule: u = A v, then v = A' u.
    float estimate = 0.0f;
    for (int32_t i = 0; i < iterations; ++i) {
        std::fill(u.begin(), u.end(), 0.0f);
        if (product.SpMV(v.data(), pixels, u.data(), zero.data(), norms.data(), none.data()) != 0) return -1.0f;
        std::fill(v.begin(), v.end(), 0.0f);
        if (product.SpMV(u.data(), signalLength, v.data(), zero.data(), norms.data(), none.data()) != 0) return -1.0f;
        // v is now A' u / ||A' u|| with ||u|| = 1 and, after the first round, ||v_in|| = 1.
        if (i > 0) estimate = *std::max_element(norms.begin(), norms.end());
    }
    return estimate;
}

}  // namespace korvex
