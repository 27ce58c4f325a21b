// The spectral norm ||A|| of the model, estimated by power iterations on A' A with the
// eight-vector products: eight different starting vectors run together and the largest
// estimate is kept.  Each estimate ||A' u|| (u = A v / ||A v||, ||v|| = 1) is a lower bound
// that rises to ||A||.
#pragma once

#include <cstdint>

namespace korvex {

class EightVectorOperator;

// The estimate after `iterations` rounds (two products each), or a negative value when a
// product fails (after its report).
float EstimateModelNorm(EightVectorOperator& product, int64_t signalLength, int32_t iterations);

}  // namespace korvex
