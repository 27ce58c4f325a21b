// Analog prototypes defined by a polynomial: Bessel (maximally flat group delay) and Legendre
// (optimum-L: monotonic, with the steepest cut-off a monotonic all-pole response can have).
//
// Both are scaled to the half-power cut-off |H(j)|^2 = 1/2, like Butterworth.  For Bessel this is
// the "magnitude" normalisation; the alternatives (unit delay at DC, or the Butterworth
// asymptote) would put fc somewhere the user cannot read off the magnitude response.  Legendre's
// defining polynomial is already normalised that way.  DC gain 1 for both.
#pragma once

#include "IirPrototypes.h"

namespace korvex {

// Poles: the roots of the reverse Bessel polynomial theta_n(s) = sum_k (2n-k)! / (2^(n-k) k! (n-k)!) s^k,
// scaled so that |theta_n(0) / theta_n(j)|^2 = 1/2.  False only if the root finder fails.
bool BesselPrototype(int order, AnalogPrototype& out);

// |H(jw)|^2 = 1 / (1 + L_n(w^2)) with L_n(w) = integral from -1 to 2w - 1 of r(x) v(x)^2 dx, where
// r = 1, deg v = (n - 1)/2 for odd n and r = 1 + x, deg v = (n - 2)/2 for even n, and v maximises
// v(1)^2 (the slope at the cut-off) subject to L_n(1) = 1.  The maximiser is the kernel polynomial
// of the weight r at x = 1: v = sum_i p_i(1) p_i(x) / sqrt(sum_i p_i(1)^2) over the orthonormal
// polynomials p_i of r (Legendre for r = 1, Jacobi (0, 1) for r = 1 + x).  False only if the root
// finder fails.
bool LegendrePrototype(int order, AnalogPrototype& out);

// The coefficients of L_n(w) in ascending powers (exposed for the tests).
std::vector<double> LegendreLPolynomial(int order);

}  // namespace korvex
