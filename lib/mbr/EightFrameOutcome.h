// What a solve of eight frames reports per frame, beside the images: how it ended, after how
// many iterations, and the norms an L-curve needs (the residual ||A x - b|| and the solution
// ||x||, both taken from the returned x, not from the recurrences).
#pragma once

#include <array>
#include <cstdint>

namespace korvex {

struct EightFrameOutcome {
    static constexpr int kFrames = 8;
    using Frames = std::array<float, kFrames>;
    using Flags = std::array<int32_t, kFrames>;

    // 0 converged (its tolerance test passed, or the Krylov space ran out with x exact),
    // 1 iteration limit, 2 the condition estimate reached its limit (damped LSQR only).
    Flags flag = {};
    Flags iterations = {};
    Frames residualNorm = {};      // ||A x - b||
    Frames solutionNorm = {};      // ||x||
    Frames relativeResidual = {};  // ||A x - b|| / ||b|| (0 for b = 0)
};

}  // namespace korvex
