// Elliptic prototype: Jacobi elliptic functions through the descending Landen sequence and
// Carlson's symmetric integral, the degree equation solved for the discrimination modulus, and the
// poles and zeros of 1 + eps^2 R_n^2(w) with the elliptic rational function R_n.
#include "IirElliptic.h"

#include <algorithm>
#include <cmath>

namespace korvex {

namespace {

using cplx = std::complex<double>;

// The descending Landen moduli k_1, k_2, ... of k (given with its complement kc so that neither
// end of the range loses digits).  Each step keeps the normalised argument u of cd(uK, k), so
// functions of k follow from the trigonometric ones at the last (vanishing) modulus.
std::vector<double> LandenModuli(double k, double kc) {
    std::vector<double> moduli;
    while (k > 1e-17 && moduli.size() < 64) {
        const double next = (k / (1.0 + kc)) * (k / (1.0 + kc));
        kc = 2.0 * std::sqrt(kc) / (1.0 + kc);
        k = next;
        moduli.push_back(k);
    }
    return moduli;
}

// Gauss's transformation climbs back from the trigonometric limit:
// f(u; k_{m-1}) = (1 + k_m) f / (1 + k_m f^2) for f = sn or cd with the same normalised u.
cplx Ascend(cplx w, const std::vector<double>& moduli) {
    for (auto m = moduli.rbegin(); m != moduli.rend(); ++m) w = (1.0 + *m) * w / (1.0 + *m * w * w);
    return w;
}

const double kPi = std::acos(-1.0);

// cd(u K(k), k) and sn(u K(k), k) for complex u.
cplx Cd(cplx u, const std::vector<double>& moduli) { return Ascend(std::cos(u * (kPi / 2.0)), moduli); }
cplx Sn(cplx u, const std::vector<double>& moduli) { return Ascend(std::sin(u * (kPi / 2.0)), moduli); }

// Carlson's R_F(x, y, z) by the duplication theorem, to double precision.
double CarlsonRF(double x, double y, double z) {
    const double x0 = x, y0 = y;
    const double a0 = (x + y + z) / 3.0;
    double a = a0;
    // Stop once the spread has shrunk so far that the fifth-order series below is exact to
    // rounding: 4^-m Q < |A_m| with Q = (3r)^(-1/6) max|A0 - x0|.
    const double q = std::max({std::fabs(a0 - x), std::fabs(a0 - y), std::fabs(a0 - z)}) /
                     std::pow(3.0 * 2.2e-16, 1.0 / 6.0);
    double scale = 1.0;
    while (q * scale >= std::fabs(a)) {
        const double sx = std::sqrt(x), sy = std::sqrt(y), sz = std::sqrt(z);
        const double lambda = sx * sy + sy * sz + sz * sx;
        x = (x + lambda) / 4.0;
        y = (y + lambda) / 4.0;
        z = (z + lambda) / 4.0;
        a = (a + lambda) / 4.0;
        scale /= 4.0;
    }
    const double X = (a0 - x0) * scale / a;  // (A0 - x0) / (4^m A_m)
    const double Y = (a0 - y0) * scale / a;
    const double Z = -X - Y;
    const double e2 = X * Y - Z * Z;
    const double e3 = X * Y * Z;
    return (1.0 - e2 / 10.0 + e3 / 14.0 + e2 * e2 / 24.0 - 3.0 * e2 * e3 / 44.0) / std::sqrt(a);
}

// The quantities shared by the design and the attenuation report.
struct EllipticCore {
    bool ok = false;
    double k = 0.0;    // selectivity 1 / ws
    double eps = 0.0;  // pass-band ripple factor
    double k1 = 0.0;   // discrimination eps / sqrt(10^(A/10) - 1)
    std::vector<double> moduli;
};

EllipticCore Core(int order, double rippleDb, double rolloff) {
    EllipticCore c;
    const double delta = std::exp(-rolloff);  // ws - 1
    if (!(delta > 0.0) || !std::isfinite(delta) || !(rippleDb > 0.0)) return c;
    const double ws = 1.0 + delta;
    c.k = 1.0 / ws;
    const double kc = std::sqrt(delta * (2.0 + delta)) / ws;
    if (!(kc > 0.0)) return c;
    c.moduli = LandenModuli(c.k, kc);
    c.eps = std::sqrt(std::expm1(rippleDb * std::log(10.0) / 10.0));
    // Degree equation n K'(k)/K(k) = K'(k1)/K(k1), solved in product form:
    // k1 = k^n prod_{i <= n/2} sn^4((2i - 1) K / n, k).
    double k1 = std::pow(c.k, order);
    for (int i = 1; i <= order / 2; ++i) {
        const double s = Sn(cplx((2.0 * i - 1.0) / order, 0.0), c.moduli).real();
        k1 *= s * s * s * s;
    }
    c.k1 = k1;
    // k1 underflows to 0 for very wide transition bands: the stop band is then beyond any
    // representable attenuation and the poles are those of the Chebyshev I limit, which the
    // formulas below still produce (K(0) = pi/2).
    c.ok = std::isfinite(c.eps) && c.eps > 0.0 && k1 >= 0.0 && k1 < 1.0;
    return c;
}

}  // namespace

double EllipticStopBandEdge(double rolloff) { return 1.0 + std::exp(-rolloff); }

double EllipticStopBandAttenuation(int order, double rippleDb, double rolloff) {
    const EllipticCore c = Core(order, rippleDb, rolloff);
    if (!c.ok) return std::nan("");
    // R_n reaches 1/k1 in the stop band, so the gain falls to 1 / sqrt(1 + eps^2 / k1^2) there.
    return 10.0 * std::log10(1.0 + (c.eps / c.k1) * (c.eps / c.k1));
}

bool EllipticPrototype(int order, double rippleDb, double rolloff, AnalogPrototype& out) {
    if (order < 1 || order > 10) return false;
    const EllipticCore c = Core(order, rippleDb, rolloff);
    if (!c.ok) return false;

    // The poles solve cd(n u K1, k1) = +-j/eps.  Along the imaginary direction that is
    // sc(n v0 K1, k1') = 1/eps, i.e. n v0 K1 = F(atan(1/eps), k1'); with Carlson's integral,
    // F(phi, m) = sin(phi) R_F(cos^2 phi, 1 - m^2 sin^2 phi, 1) and K(k1) = R_F(0, k1'^2, 1).
    const double k1c2 = (1.0 - c.k1) * (1.0 + c.k1);
    const double phi = std::atan(1.0 / c.eps);
    const double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
    const double f = sinPhi * CarlsonRF(cosPhi * cosPhi, cosPhi * cosPhi + c.k1 * c.k1 * sinPhi * sinPhi, 1.0);
    const double v0 = f / (order * CarlsonRF(0.0, k1c2, 1.0));
    if (!(v0 > 0.0) || !std::isfinite(v0)) return false;

    AnalogPrototype p;
    p.order = order;
    for (int i = 1; i <= (order + 1) / 2; ++i) {
        const double u = (2.0 * i - 1.0) / order;
        // p = j cd((u - j v0) K, k); the branch lies in the left half-plane, and the magnitude
        // response would not change under reflection anyway, so the signs are set explicitly.
        const cplx pole = cplx(0.0, 1.0) * Cd(cplx(u, -v0), c.moduli);
        if (2 * i - 1 == order) {
            p.realPoles.push_back(-std::fabs(pole.real()));
        } else {
            p.polePairs.emplace_back(-std::fabs(pole.real()), std::fabs(pole.imag()));
        }
    }
    for (int i = 1; i <= order / 2; ++i) {
        const double zeta = Cd(cplx((2.0 * i - 1.0) / order, 0.0), c.moduli).real();
        p.zeroPairs.emplace_back(0.0, 1.0 / (c.k * zeta));
    }
    // R_n(0) is 0 for odd and +-1 for even orders.
    p.dcGain = (order % 2 == 1) ? 1.0 : 1.0 / std::sqrt(1.0 + c.eps * c.eps);
    out = p;
    return true;
}

}  // namespace korvex
