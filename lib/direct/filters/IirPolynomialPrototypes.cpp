// Bessel and Legendre prototypes: the defining polynomials, their roots, and the cut-off scaling.
#include "IirPolynomialPrototypes.h"

#include <cmath>

#include "IirPolynomialRoots.h"

namespace korvex {

namespace {

using cplx = std::complex<double>;
using Poly = std::vector<double>;  // ascending powers

Poly Multiply(const Poly& a, const Poly& b) {
    Poly r(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j) r[i + j] += a[i] * b[j];
    return r;
}

Poly Add(Poly a, const Poly& b, double scale) {
    if (a.size() < b.size()) a.resize(b.size(), 0.0);
    for (size_t i = 0; i < b.size(); ++i) a[i] += scale * b[i];
    return a;
}

// p(q(x)) by Horner's scheme over polynomials.
Poly Compose(const Poly& p, const Poly& q) {
    Poly r{p.back()};
    for (size_t i = p.size() - 1; i-- > 0;) r = Add(Multiply(r, q), Poly{p[i]}, 1.0);
    return r;
}

// Sum over all poles (both members of each pair) of ln(|jw - p|^2 / |p|^2) and its derivative.
void LogPowerLoss(const AnalogPrototype& p, double w, double& g, double& dg) {
    g = 0.0;
    dg = 0.0;
    auto add = [&](cplx pole) {
        const cplx d = cplx(0.0, w) - pole;
        g += std::log(std::norm(d) / std::norm(pole));
        dg += 2.0 * (w - pole.imag()) / std::norm(d);
    };
    for (const cplx& q : p.polePairs) {
        add(q);
        add(std::conj(q));
    }
    for (double r : p.realPoles) add(cplx(r, 0.0));
}

// Rescales an all-pole prototype with DC gain 1 so that its half-power point is at 1 rad/s.  The
// loss grows monotonically with w for these families, so a bracketed Newton iteration suffices.
void ScaleToHalfPower(AnalogPrototype& p) {
    const double target = std::log(2.0);
    double lo = 0.0, hi = 1.0, g = 0.0, dg = 0.0;
    for (LogPowerLoss(p, hi, g, dg); g < target; LogPowerLoss(p, hi, g, dg)) hi *= 2.0;
    double w = hi / 2.0 + lo / 2.0;
    for (int iteration = 0; iteration < 200; ++iteration) {
        LogPowerLoss(p, w, g, dg);
        if (g > target) hi = w; else lo = w;
        double next = w - (g - target) / dg;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        if (std::fabs(next - w) <= 4e-16 * w) {
            w = next;
            break;
        }
        w = next;
    }
    for (cplx& q : p.polePairs) q /= w;
    for (double& r : p.realPoles) r /= w;
}

bool FromRoots(int order, const PolynomialRoots& roots, AnalogPrototype& out) {
    if (2 * roots.pairs.size() + roots.reals.size() != static_cast<size_t>(order)) return false;
    out = AnalogPrototype{};
    out.order = order;
    out.polePairs = roots.pairs;
    out.realPoles = roots.reals;
    out.dcGain = 1.0;
    return true;
}

}  // namespace

bool BesselPrototype(int order, AnalogPrototype& out) {
    // a_n = 1 and a_k = a_{k+1} (2n - k)(k + 1) / (2 (n - k)); all values are exact integers.
    Poly a(order + 1);
    a[order] = 1.0;
    for (int k = order - 1; k >= 0; --k) a[k] = a[k + 1] * (2.0 * order - k) * (k + 1) / (2.0 * (order - k));
    // Substituting s = r t with r = a_0^(1/n) brings the roots near the unit circle and the
    // coefficients to comparable sizes.
    const double r = std::pow(a[0], 1.0 / order);
    Poly scaled(order + 1);
    double power = 1.0;
    for (int k = 0; k <= order; ++k, power *= r) scaled[k] = a[k] * power / a[0];
    PolynomialRoots roots = FindPolynomialRoots(scaled);
    for (cplx& q : roots.pairs) q *= r;
    for (double& x : roots.reals) x *= r;
    AnalogPrototype p;
    if (!FromRoots(order, roots, p)) return false;
    ScaleToHalfPower(p);
    out = p;
    return true;
}

std::vector<double> LegendreLPolynomial(int order) {
    Poly v;
    Poly weight;
    if (order % 2 == 1) {
        // Legendre polynomials: (i + 1) P_{i+1} = (2i + 1) x P_i - i P_{i-1}; p_i(1)^2 = (2i + 1)/2,
        // so v = sum (2i + 1) P_i / (sqrt(2) (k + 1)).
        const int k = (order - 1) / 2;
        Poly previous{1.0}, current{1.0};
        v = Poly{1.0};
        if (k >= 1) {
            current = Poly{0.0, 1.0};
            v = Add(v, current, 3.0);
        }
        for (int i = 1; i < k; ++i) {
            Poly next = Add(Multiply(Poly{0.0, (2.0 * i + 1.0) / (i + 1.0)}, current), previous, -i / (i + 1.0));
            previous = current;
            current = next;
            v = Add(v, current, 2.0 * (i + 1) + 1.0);
        }
        for (double& x : v) x /= std::sqrt(2.0) * (k + 1);
        weight = Poly{1.0};
    } else {
        // Jacobi (0, 1) polynomials J_i with J_i(1) = 1 and norm 2/(i + 1) under the weight 1 + x:
        // (i + 1)(2i - 1) J_i = ((4i^2 - 1) x - 1) J_{i-1} - (i - 1)(2i + 1) J_{i-2},
        // so v = sum (i + 1)/2 J_i / sqrt((k + 1)(k + 2)/4).
        const int k = (order - 2) / 2;
        Poly previous{1.0}, current{1.0};
        v = Poly{0.5};
        for (int i = 1; i <= k; ++i) {
            Poly next = Multiply(Poly{-1.0, 4.0 * i * i - 1.0}, current);
            if (i >= 2) next = Add(next, previous, -(i - 1.0) * (2.0 * i + 1.0));
            for (double& x : next) x /= (i + 1.0) * (2.0 * i - 1.0);
            previous = current;
            current = next;
            v = Add(v, current, (i + 1.0) / 2.0);
        }
        for (double& x : v) x /= std::sqrt((k + 1.0) * (k + 2.0) / 4.0);
        weight = Poly{1.0, 1.0};
    }
    const Poly integrand = Multiply(weight, Multiply(v, v));
    Poly antiderivative(integrand.size() + 1, 0.0);
    for (size_t i = 0; i < integrand.size(); ++i) antiderivative[i + 1] = integrand[i] / (i + 1.0);
    // Fix the constant so that the integral starts at x = -1, then substitute x = 2w - 1.
    double atMinusOne = 0.0;
    for (size_t i = antiderivative.size(); i-- > 0;) atMinusOne = atMinusOne * -1.0 + antiderivative[i];
    antiderivative[0] -= atMinusOne;
    Poly l = Compose(antiderivative, Poly{-1.0, 2.0});
    l[0] = 0.0;  // L_n(0) = 0 exactly; the composition leaves rounding there
    return l;
}

bool LegendrePrototype(int order, AnalogPrototype& out) {
    // H(s) H(-s) = 1 / (1 + L_n(-s^2)): solve 1 + L_n(t) = 0 and keep s = -sqrt(-t), the
    // left-half-plane member of each +-s.
    Poly denominator = LegendreLPolynomial(order);
    denominator[0] += 1.0;
    const PolynomialRoots troots = FindPolynomialRoots(denominator);
    PolynomialRoots roots;
    auto place = [&roots](cplx t) {
        const cplx s = -std::sqrt(-t);
        if (std::fabs(s.imag()) <= 1e-9 * std::abs(s)) {
            roots.reals.push_back(s.real());
        } else {
            roots.pairs.emplace_back(s.real(), std::fabs(s.imag()));
        }
    };
    // A real t < 0 gives a real pole; a real t > 0 (not expected) would give a pole pair.  Each
    // conjugate pair of t gives one conjugate pair of s, so only the upper member is placed.
    for (const cplx& t : troots.pairs) place(t);
    for (double t : troots.reals) place(cplx(t, 0.0));
    AnalogPrototype p;
    if (!FromRoots(order, roots, p)) return false;
    out = p;
    return true;
}

}  // namespace korvex
