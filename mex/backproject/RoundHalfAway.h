// RoundHalfAway.h — the rounding of sample positions: half away from zero, with not-a-number and
// the infinities giving 0 (a position that is not finite falls on the first sample).
#ifndef KORVEX_ROUND_HALF_AWAY_H
#define KORVEX_ROUND_HALF_AWAY_H

#include <algorithm>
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

// The same rounding for a position that is only needed within [lo, hi] (integers that fit int),
// as a double holding an integer: the position is clamped first, which changes nothing after
// rounding because the rounding is monotone and keeps integers, and which keeps the conversion
// to int defined.  Written with selects and a truncating conversion instead of floor, all in
// double, so that it vectorises with the baseline instruction set.
inline double RoundClamped(double s, double lo, double hi)
{
  const double a = std::min(hi, std::max(lo, s));  // operand order sends not-a-number to lo
  const double magnitude = std::fabs(a);
  const double whole = static_cast<double>(static_cast<int>(magnitude));
  const double fraction = magnitude - whole;
  const double rounded = whole + (fraction >= 0.5 ? 1.0 : 0.0);
  const double away = a < 0.0 ? -rounded : rounded;
  return (s - s) == 0.0 ? away : 0.0;
}

#endif
