// Non-negative least squares with Tikhonov damping for eight frames in lock step:
//     min ½||A x - b_k||² + ½λ_k²||x||²  subject to x >= 0,
// by the accelerated projected gradient method FISTA (Beck & Teboulle, "A fast iterative
// shrinkage-thresholding algorithm for linear inverse problems", SIAM J. Imaging Sciences 2
// (2009) 183-202) with the constant step 1/L, L = ||A||² + λ², ||A|| from a few power
// iterations on the same products (ModelNorm.h), and the gradient restart of O'Donoghue &
// Candès ("Adaptive restart for accelerated gradient schemes", Found. Comput. Math. 15 (2015)
// 715-732), which drops the momentum when it points uphill.
//
// Why this method: it needs only A y and A' r, the two products LSQR uses, so an iteration costs
// what an LSQR iteration costs; its projection is exact and cheap; it converges for any
// convex quadratic (projected CGLS does not in general), and it can start from any point:
// the driver starts it from the damped LSQR solution with its negative pixels set to zero.
//
// A frame has converged when ||x_i - x_(i-1)|| <= tol ||x_i||.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "EightFrameOutcome.h"

namespace korvex {

class EightVectorOperator;

class ProjectedGradient8 {
public:
    static constexpr int kFrames = 8;
    using Frames = std::array<float, kFrames>;

    // B: eight interleaved right-hand sides; start: eight interleaved starting points of the image
    // length (negative values are projected); lipschitz: L per frame (> 0).  image receives
    // 8 x N² values, frame after frame.  1 only when a device product fails.
    int Solve(EightVectorOperator& product, float* image, const std::vector<float>& B, const std::vector<float>& start,
              const Frames& damping, const Frames& lipschitz, float tol, int32_t maxit, EightFrameOutcome& outcome);

    std::vector<float> x;

private:
    std::vector<float> y, previous, residual, gradient;
};

}  // namespace korvex
