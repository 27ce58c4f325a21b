// Aberth-Ehrlich root finder with Newton polishing and conjugate-pair sorting.
#include "IirPolynomialRoots.h"

#include <algorithm>
#include <cmath>

namespace korvex {

namespace {

using cplx = std::complex<double>;

// p(x) and p'(x) by Horner's scheme.
void Evaluate(const std::vector<double>& c, cplx x, cplx& p, cplx& dp) {
    p = c.back();
    dp = 0.0;
    for (size_t i = c.size() - 1; i-- > 0;) {
        dp = dp * x + p;
        p = p * x + c[i];
    }
}

cplx Polish(const std::vector<double>& c, cplx x) {
    for (int step = 0; step < 4; ++step) {
        cplx p, dp;
        Evaluate(c, x, p, dp);
        if (p == 0.0 || dp == 0.0) break;
        x -= p / dp;
    }
    return x;
}

}  // namespace

PolynomialRoots FindPolynomialRoots(const std::vector<double>& coefficients) {
    std::vector<double> c = coefficients;
    while (c.size() > 1 && c.back() == 0.0) c.pop_back();
    const int n = static_cast<int>(c.size()) - 1;
    PolynomialRoots result;
    if (n < 1) return result;

    // Start on a circle of the geometric-mean root radius, turned off the real axis so that no
    // start is real (a real start of a real polynomial never leaves the axis).
    const double radius = std::pow(std::fabs(c[0] / c[n]), 1.0 / n);
    const double start = radius > 0.0 && std::isfinite(radius) ? radius : 1.0;
    const double pi = std::acos(-1.0);
    std::vector<cplx> z(n);
    for (int j = 0; j < n; ++j) z[j] = std::polar(start, 2.0 * pi * j / n + 0.4);

    for (int iteration = 0; iteration < 500; ++iteration) {
        double largestStep = 0.0;
        for (int j = 0; j < n; ++j) {
            cplx p, dp;
            Evaluate(c, z[j], p, dp);
            if (p == 0.0) continue;
            const cplx ratio = p / dp;
            cplx repulsion = 0.0;
            for (int l = 0; l < n; ++l)
                if (l != j) repulsion += 1.0 / (z[j] - z[l]);
            const cplx step = ratio / (1.0 - ratio * repulsion);
            z[j] -= step;
            largestStep = std::max(largestStep, std::abs(step) / std::max(std::abs(z[j]), 1e-300));
        }
        if (largestStep < 1e-15) break;
    }

    // Roots whose imaginary part is lost in rounding are real; the rest come in conjugate pairs
    // of which the upper members are kept.
    for (int j = 0; j < n; ++j) {
        const cplx root = Polish(c, z[j]);
        if (std::fabs(root.imag()) <= 1e-9 * std::abs(root)) {
            result.reals.push_back(Polish(c, cplx(root.real(), 0.0)).real());
        } else if (root.imag() > 0.0) {
            result.pairs.push_back(root);
        }
    }
    std::sort(result.reals.begin(), result.reals.end());
    std::sort(result.pairs.begin(), result.pairs.end(),
              [](const cplx& a, const cplx& b) { return a.imag() < b.imag(); });
    return result;
}

}  // namespace korvex
