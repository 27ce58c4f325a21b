// SampleIndex.h — the zero-based sample that a position along a signal column selects:
// k = round(s) − 1, raised to 0 and lowered to M − 1, with round as in RoundHalfAway.h (half away
// from zero; not-a-number and the infinities give 0 and so the first sample).
#ifndef KORVEX_SAMPLE_INDEX_H
#define KORVEX_SAMPLE_INDEX_H

#include <algorithm>
#include <limits>

// The position below which every s gives the first sample: round(s) ≤ 1 for s < 1.5, so s may be
// raised to 0.5 without changing k.
constexpr double kLowestPosition = 0.5;

// The same index without floor, sign handling or a conversion of an unbounded value, so that it
// vectorises with the baseline instruction set:
//  - s is raised to `lowest` (kLowestPosition) and lowered to `highest` (M, which gives the last
//    sample like every s above it);
//  - on [0.5, M] rounding half away from zero is truncating a + 0.5: the sum is exact for a ≥ 1,
//    and below 1 it stays within [1, 1.5] however it rounds;
//  - not-a-number and +infinity, which must give k = 0 and not M − 1, fail the first compare and
//    take 1.0, the first sample; −infinity is raised to `lowest`.
// The bounds are passed in rather than written as literals: the compiler turns clamps against
// variables into vector min/max instructions, against literals into longer compare-and-blend
// sequences.  M must lie within int, so the conversion is always defined.
inline int SampleIndex(double s, double lowest, double highest)
{
  const double shifted = std::min(std::max(s, lowest), highest) + 0.5;
  return static_cast<int>(s <= std::numeric_limits<double>::max() ? shifted : 1.0) - 1;
}

#endif
