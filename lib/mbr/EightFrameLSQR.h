// LSQR without damping for eight right-hand sides at once, from x = 0, in single precision: every
// scalar of the method is eight values (one per frame), every vector a set of eight interleaved
// vectors, and a frame mask takes finished frames out of the decisions while the device products
// keep running on all eight.  The products A v and A' u, fused with the vector updates and the
// normalisation, are those of CLVSPMV8.
//
// Beside the published recurrences the stopping rules are: one tolerance for both tests
// (normal-equation residual relative to ||A|| ||r||, and residual relative to ||b||), a
// stagnation count (three iterations in a row in which eps ||x|| exceeds |phi| ||d||) and the
// iteration limit; the tests of an iteration see the residual and x from before its update.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace korvex {

class CLVSPMV8;

class EightFrameLSQR {
public:
    static constexpr int kFrames = 8;
    using Frames = std::array<float, kFrames>;
    using Flags = std::array<int32_t, kFrames>;

    EightFrameLSQR();

    // Solves min ||A x - b_k|| for the eight right-hand sides in B (interleaved, length M = the
    // product's signal length) into image (8 x N², frame after frame).  flag: 0 converged, 1 not
    // within the iteration limit, 3 stagnated.  tol 0 means 1e-6; maxit 0 means min(N², 20).
    // 1 only when a device product fails (after its report); every other end is 0.
    int Solve(CLVSPMV8& product, float* image, int32_t* flag, float* relres, int32_t* iter,
              const std::vector<float>& B, float tol, int32_t maxit);

    Frames bNorm, bTol, beta, alpha, resNorm, normalResNorm, matNorm, c, s, rhoBar, rho, phi, phiBar, theta,
        stepNorm, solNorm, eps, alphaArg;
    Flags mask, stagCount;
    // Sets of eight interleaved vectors: u of the signal length, the others of the image length.
    std::vector<float> u, v, d, x, xOut;

private:
    bool AllMasked() const;
};

}  // namespace korvex
