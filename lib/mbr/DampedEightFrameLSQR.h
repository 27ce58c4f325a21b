// LSQR with Tikhonov damping for eight right-hand sides in lock step: for each frame k,
//     min ||A x - b_k||² + λ_k² ||x||²,
// from x = 0, in single precision, in the form of Paige & Saunders, "LSQR: An algorithm for
// sparse linear equations and sparse least squares", ACM TOMS 8 (1982) 43-71, and its damped
// variant of section 4: the damping enters through one extra plane rotation per iteration that
// eliminates λ from the lower bidiagonal system [B_k; λ I], so the matrix is never augmented and
// an iteration costs the same two device products as without damping (A v and A' u of CLVSPMV8,
// fused with the bidiagonalisation update and the normalisation).  Eight damping values run
// together: eight frames with one λ each, or one frame repeated with eight values of λ.
//
// Stopping tests as published, with atol = btol = tol: S1 ||r̄|| <= tol ||b|| + tol ||Ā|| ||x||,
// S2 ||Ā' r̄|| / (||Ā|| ||r̄||) <= tol, S3 cond(Ā) >= 1e7 (the limit of single precision), r̄ and Ā
// being the damped residual and matrix [A; λ I], and the iteration limit.  The norms reported
// at the end are those of the returned x, measured with one more product.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "EightFrameOutcome.h"

namespace korvex {

class EightVectorOperator;

class DampedEightFrameLSQR {
public:
    static constexpr int kFrames = 8;
    static constexpr float kConditionLimit = 1e7f;
    using Frames = std::array<float, kFrames>;
    using Flags = std::array<int32_t, kFrames>;

    // B: eight interleaved right-hand sides of the product's signal length; damping: λ per frame
    // (>= 0); tol in [FLT_EPSILON, 1); maxit >= 1.  image receives 8 x N² values, frame after
    // frame; x keeps the eight solutions interleaved.  1 only when a device product fails.
    int Solve(EightVectorOperator& product, float* image, const std::vector<float>& B, const Frames& damping, float tol,
              int32_t maxit, EightFrameOutcome& outcome);

    // The eight interleaved solutions of the last solve.
    std::vector<float> x;
    // ||Ā|| as the recurrences estimate it, per frame (a lower bound of the Frobenius norm).
    Frames matrixNormEstimate = {};

private:
    std::vector<float> u, v, w, residual;
};

// The norms of frame k's interleaved x and of A x - B (one product): residualNorm,
// solutionNorm and relativeResidual of outcome, for every frame.  1 when the product fails.
int MeasureEightSolutions(EightVectorOperator& product, const std::vector<float>& x, const std::vector<float>& B,
                          std::vector<float>& scratch, EightFrameOutcome& outcome);

// Frame after frame from interleaved.
void DeinterleaveEightFrames(const std::vector<float>& interleaved, float* frames);

}  // namespace korvex
