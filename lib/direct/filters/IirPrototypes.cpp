// Closed-form analog prototypes (Butterworth, Chebyshev I and II) and the family dispatch.
#include "IirPrototypes.h"

#include <cmath>

#include "IirElliptic.h"
#include "IirPolynomialPrototypes.h"

namespace korvex {

namespace {

// 10^(dB/10) - 1 without the cancellation of the direct form at small dB.
double PowerRatioMinusOne(double dB) { return std::expm1(dB * std::log(10.0) / 10.0); }

// The poles of 1 + eps^2 T_n^2(w) = 0 lie on an ellipse with half axes sinh(mu) (real) and
// cosh(mu) (imaginary) at the angles theta_k = pi (2k - 1) / (2n); Butterworth passes 1 and 1,
// the unit circle.
void EllipsePoles(int order, double sinhMu, double coshMu, AnalogPrototype& p) {
    const double pi = std::acos(-1.0);
    for (int k = 1; k <= order / 2; ++k) {
        const double theta = pi * (2 * k - 1) / (2.0 * order);
        p.polePairs.emplace_back(-sinhMu * std::sin(theta), coshMu * std::cos(theta));
    }
    // The middle angle is pi/2 exactly; writing it out keeps the real pole real.
    if (order % 2 == 1) p.realPoles.push_back(-sinhMu);
}

}  // namespace

AnalogPrototype ButterworthPrototype(int order) {
    AnalogPrototype p;
    p.order = order;
    EllipsePoles(order, 1.0, 1.0, p);
    return p;
}

AnalogPrototype ChebyshevIPrototype(int order, double rippleDb) {
    AnalogPrototype p;
    p.order = order;
    const double eps = std::sqrt(PowerRatioMinusOne(rippleDb));
    const double mu = std::asinh(1.0 / eps) / order;
    EllipsePoles(order, std::sinh(mu), std::cosh(mu), p);
    // Odd orders start the ripple at a maximum (0 dB), even orders at a minimum.
    p.dcGain = (order % 2 == 1) ? 1.0 : 1.0 / std::sqrt(1.0 + eps * eps);
    return p;
}

AnalogPrototype ChebyshevIIPrototype(int order, double attenuationDb) {
    // |H|^2 = e^2 T_n^2(1/w) / (1 + e^2 T_n^2(1/w)) with e^2 = 1 / (10^(A/10) - 1): the poles are the
    // reciprocals of the Chebyshev I poles for that e, the zeros those of T_n(1/w).
    AnalogPrototype p;
    p.order = order;
    const double invEps = std::sqrt(PowerRatioMinusOne(attenuationDb));
    const double mu = std::asinh(invEps) / order;
    AnalogPrototype inverse;
    EllipsePoles(order, std::sinh(mu), std::cosh(mu), inverse);
    // 1/q has the conjugate direction of q; q / |q|^2 is the reciprocal's upper-half member.
    for (const std::complex<double>& q : inverse.polePairs) p.polePairs.push_back(q / std::norm(q));
    for (double r : inverse.realPoles) p.realPoles.push_back(1.0 / r);
    const double pi = std::acos(-1.0);
    for (int k = 1; k <= order / 2; ++k) {
        const double theta = pi * (2 * k - 1) / (2.0 * order);
        p.zeroPairs.emplace_back(0.0, 1.0 / std::cos(theta));
    }
    p.dcGain = 1.0;
    return p;
}

bool DesignPrototype(int family, int order, double param1, double param2, AnalogPrototype& out) {
    if (order < 1 || order > 10) return false;
    switch (family) {
        case kIirButterworth:
            out = ButterworthPrototype(order);
            return true;
        case kIirChebyshevI:
            if (!std::isfinite(param1) || !(param1 > 0.0)) return false;
            out = ChebyshevIPrototype(order, param1);
            return true;
        case kIirChebyshevII:
            if (!std::isfinite(param2) || !(param2 > 0.0)) return false;
            out = ChebyshevIIPrototype(order, param2);
            return true;
        case kIirElliptic:
            if (!std::isfinite(param1) || !(param1 > 0.0) || !std::isfinite(param2)) return false;
            return EllipticPrototype(order, param1, param2, out);
        case kIirBessel:
            return BesselPrototype(order, out);
        case kIirLegendre:
            return LegendrePrototype(order, out);
        default:
            return false;
    }
}

}  // namespace korvex
