// Analytic pressure of heated spheres, integrated over each sample's interval.
#include "Phantom.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace korvexsim {

namespace {

double Distance(const Sphere& s, double sx, double sy, double sz) {
    const double dx = sx - s.x, dy = sy - s.y, dz = sz - s.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

double Phantom::PressureAt(double sx, double sy, double sz, double t, double c) const {
    double p = 0.0;
    for (const Sphere& s : spheres) {
        const double r = Distance(s, sx, sy, sz);
        const double u = r - c * t;
        if (std::abs(u) <= s.radius && r > 0.0) p += s.p0 * u / (2.0 * r);
    }
    return p;
}

void AddSpherePressure(const Sphere& sphere, double sx, double sy, double sz, double fs, double c, double* out,
                       int count) {
    const double r = Distance(sphere, sx, sy, sz);
    const double R = sphere.radius;
    if (!(r > R)) throw std::invalid_argument("AddSpherePressure: the sensor lies inside a sphere");
    if (R <= 0.0 || sphere.p0 == 0.0) return;
    // Integral of p over t in [ta, tb]: with u = r - c t it is p0/(2 r c) * integral of u du over
    // the part of [r - c tb, r - c ta] inside [-R, R], i.e. p0/(4 r c) (hi^2 - lo^2).
    const double factor = sphere.p0 / (4.0 * r * c) * fs;  // times fs: mean over an interval of 1/fs
    const int kFirst = std::max(0, static_cast<int>(std::floor((r - R) / c * fs - 0.5)));
    const int kLast = std::min(count - 1, static_cast<int>(std::ceil((r + R) / c * fs + 0.5)));
    for (int k = kFirst; k <= kLast; ++k) {
        const double ua = r - c * (k - 0.5) / fs;  // u at the start of the interval (the larger)
        const double ub = r - c * (k + 0.5) / fs;
        const double hi = std::min(ua, R);
        const double lo = std::max(ub, -R);
        if (hi > lo) out[k] += factor * (hi * hi - lo * lo);
    }
}

void Phantom::AddPressure(double sx, double sy, double sz, double fs, double c, double* out, int count) const {
    for (const Sphere& s : spheres) AddSpherePressure(s, sx, sy, sz, fs, c, out, count);
}

}  // namespace korvexsim
