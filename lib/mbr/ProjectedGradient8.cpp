// The eight-frame accelerated projected gradient.
#include "ProjectedGradient8.h"

#include <algorithm>
#include <cmath>

#include "EightVectorOperator.h"
#include "ClStatus.h"
#include "DampedEightFrameLSQR.h"

namespace korvex {

namespace {

// Advances eight interleaved non-negative solves together, so one forward and one transposed
// product serve every frame in an iteration. The residual and gradient are taken at the
// extrapolated point y, the projected step from y gives the new x, and y is then moved on along x
// - previous. A frame that meets its tolerance is masked and keeps its x while the others go on.
// The final x is measured against B and then written out frame after frame.
constexpr const char* kSource = "korvexct_dimbr8";
constexpr int K = ProjectedGradient8::kFrames;

// The product's normalised output times its norm: the product itself (a zero output stays zero).
void Unnormalise(std::vector<float>& set, const std::array<float, K>& norms, const std::array<int32_t, K>& mask) {
    for (size_t j = 0; j < set.size(); ++j) {
        const int k = static_cast<int>(j % K);
        if (mask[k] == 0 && norms[k] > 0.0f) set[j] *= norms[k];
    }
}

}  // namespace

int ProjectedGradient8::Solve(EightVectorOperator& product, float* image, const std::vector<float>& B,
                              const std::vector<float>& start, const Frames& damping, const Frames& lipschitz, float tol,
                              int32_t maxit, EightFrameOutcome& outcome) {
    const int64_t M = static_cast<int64_t>(B.size()) / K;
    const int64_t pixels = product.OutputLength(M);
    std::array<int32_t, K> mask = {};
    Frames t, norms, minusOne, zero;
    t.fill(1.0f);
    minusOne.fill(-1.0f);
    zero.fill(0.0f);
    outcome.flag.fill(1);
    outcome.iterations.fill(0);
    x = start;
    // Projecting before the copy makes x and y start equal and feasible. As t is 1, the first
    // momentum is 0.
    for (float& value : x) value = std::max(value, 0.0f);
    y = x;
    bool failed = false;
    for (int32_t i = 1; i <= maxit && std::any_of(mask.begin(), mask.end(), [](int32_t m) { return m == 0; }); ++i) {
        // residual = A y - b, gradient = A' residual + λ² y
        residual = B;
        if (product.SpMV(y.data(), pixels, residual.data(), minusOne.data(), norms.data(), mask.data()) != 0) {
            failed = true;
            break;
        }
        Unnormalise(residual, norms, mask);
        gradient.assign(y.size(), 0.0f);
        if (product.SpMV(residual.data(), M, gradient.data(), zero.data(), norms.data(), mask.data()) != 0) {
            failed = true;
            break;
        }
        Unnormalise(gradient, norms, mask);
        previous = x;
        Frames tNext, momentum, change = {}, size = {}, uphill = {};
        for (int k = 0; k < K; ++k) {
            // From t = 1 this gives 1.618 and momentum 0; the next pass gives 2.194 and momentum
            // 0.618 / 2.194 = 0.28.
            tNext[k] = 0.5f * (1.0f + std::sqrt(1.0f + 4.0f * t[k] * t[k]));
            momentum[k] = (t[k] - 1.0f) / tNext[k];
        }
        for (size_t j = 0; j < x.size(); ++j) {
            const int k = static_cast<int>(j % K);
            if (mask[k] == 1) continue;
            const float g = gradient[j] + damping[k] * damping[k] * y[j];
            // With y = 0.2, g = 3 and L = 10 the step reaches -0.1, which is clipped to 0.
            const float next = std::max(y[j] - g / lipschitz[k], 0.0f);
            const float step = next - previous[j];
            change[k] += step * step;
            size[k] += next * next;
            uphill[k] += (y[j] - next) * step;  // > 0: the momentum points uphill
            x[j] = next;
        }
        for (int k = 0; k < K; ++k) {
            if (mask[k] == 1) continue;
            outcome.iterations[k] = i;
            // Resetting t to 1 also makes the next iteration's momentum 0, so acceleration builds
            // up again from the start.
            if (uphill[k] > 0.0f) {
                tNext[k] = 1.0f;
                momentum[k] = 0.0f;
            }
            t[k] = tNext[k];
            // The comparison includes equality so that a frame resting at x = 0 converges, as 0 <=
            // 0.
            if (std::sqrt(change[k]) <= tol * std::sqrt(size[k])) {
                outcome.flag[k] = 0;
                mask[k] = 1;
            }
        }
        for (size_t j = 0; j < y.size(); ++j) {
            const int k = static_cast<int>(j % K);
            // y may go negative here; only x is kept at or above zero.
            if (mask[k] == 0) y[j] = x[j] + momentum[k] * (x[j] - previous[j]);
        }
    }
    const size_t imageValues = static_cast<size_t>(K) * static_cast<size_t>(pixels);
    // residual is no longer needed and serves as scratch space.
    if (failed || MeasureEightSolutions(product, x, B, residual, outcome) != 0) {
        std::fill(image, image + imageValues, 0.0f);
        ReportShort("[NNLS] END because SpMV failed ", __LINE__, kSource);
        return 1;
    }
    DeinterleaveEightFrames(x, image);
    return 0;
}

}  // namespace korvex
