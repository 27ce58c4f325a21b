// Roots of real polynomials of low degree, for the prototypes that are defined by a polynomial
// (Bessel, Legendre) rather than by closed-form pole positions.
#pragma once

#include <complex>
#include <vector>

namespace korvex {

// The roots of the real polynomial c[0] + c[1] x + ... + c[n] x^n (c[n] != 0), split into the
// upper-half members of the conjugate pairs and the real roots.  Simultaneous Aberth-Ehrlich
// iteration followed by Newton polishing of each root; meant for well separated roots and
// degrees up to a few dozen.
struct PolynomialRoots {
    std::vector<std::complex<double>> pairs;
    std::vector<double> reals;
};
PolynomialRoots FindPolynomialRoots(const std::vector<double>& c);

}  // namespace korvex
