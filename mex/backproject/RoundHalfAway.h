// RoundHalfAway.h — the rounding of sample positions: half away from zero, with not-a-number and
// the infinities giving 0 (a position that is not finite falls on the first sample).
#ifndef KORVEX_ROUND_HALF_AWAY_H
#define KORVEX_ROUND_HALF_AWAY_H

#include <cmath>

// The fraction f = |a| - floor(|a|) decides: below one half truncate, otherwise round away from
// zero.  f is not a number exactly when a is infinite or not a number.
inline double RoundHalfAway(double a)
{
  const double magnitude = std::fabs(a);
  const double whole = std::floor(magnitude);
  const double fraction = magnitude - whole;
  if (!(fraction == fraction)) return 0.0;
  const double rounded = fraction < 0.5 ? whole : whole + 1.0;
  return a < 0.0 ? -rounded : rounded;
}

#endif
