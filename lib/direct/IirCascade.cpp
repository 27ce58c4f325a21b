// Second-order-section realisation of a digital pole-zero layout, and its frequency response.
#include "IirCascade.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using cplx = std::complex<double>;

// One or two roots of a section: a conjugate pair, two real roots, or a single real root.
struct RootGroup {
    cplx first, second;
    int count;
};

std::vector<RootGroup> Group(const std::vector<cplx>& pairs, std::vector<double> reals) {
    std::vector<RootGroup> groups;
    for (const cplx& p : pairs) groups.push_back({p, std::conj(p), 2});
    std::sort(reals.begin(), reals.end());
    size_t i = 0;
    for (; i + 1 < reals.size(); i += 2) groups.push_back({cplx(reals[i], 0.0), cplx(reals[i + 1], 0.0), 2});
    if (i < reals.size()) groups.push_back({cplx(reals[i], 0.0), cplx(0.0, 0.0), 1});
    return groups;
}

double Radius(const RootGroup& g) { return std::max(std::abs(g.first), g.count == 2 ? std::abs(g.second) : 0.0); }

// The monic polynomial 1 + c1 z^-1 + c2 z^-2 with the group's roots.
void Coefficients(const RootGroup& g, double& c1, double& c2) {
    if (g.count == 1) {
        c1 = -g.first.real();
        c2 = 0.0;
    } else if (g.first.imag() != 0.0) {
        c1 = -2.0 * g.first.real();
        c2 = std::norm(g.first);
    } else {
        c1 = -(g.first.real() + g.second.real());
        c2 = g.first.real() * g.second.real();
    }
}

}  // namespace

std::complex<double> IirCascade::Response(double omega) const {
    const cplx z1 = std::polar(1.0, -omega);
    const cplx z2 = z1 * z1;
    // One division at the end: the partial products stay far from overflow for five sections.
    cplx numerator = 1.0, denominator = 1.0;
    for (const Biquad& s : sections) {
        numerator *= s.b0 + s.b1 * z1 + s.b2 * z2;
        denominator *= s.a0 + s.a1 * z1 + s.a2 * z2;
    }
    return numerator / denominator;
}

IirCascade BuildCascade(const DigitalLayout& layout) {
    std::vector<RootGroup> poles = Group(layout.polePairs, layout.realPoles);
    std::vector<RootGroup> zeros = Group(layout.zeroPairs, layout.realZeros);
    std::stable_sort(poles.begin(), poles.end(),
                     [](const RootGroup& a, const RootGroup& b) { return Radius(a) < Radius(b); });

    // Zero groups of the same size as each pole group, nearest first, working inwards.
    std::vector<RootGroup> matched(poles.size());
    std::vector<bool> used(zeros.size(), false);
    for (size_t i = poles.size(); i-- > 0;) {
        size_t best = zeros.size();
        double bestDistance = std::numeric_limits<double>::infinity();
        for (size_t j = 0; j < zeros.size(); ++j) {
            if (used[j] || zeros[j].count != poles[i].count) continue;
            const double distance = std::abs(zeros[j].first - poles[i].first);
            if (best == zeros.size() || distance < bestDistance) {
                best = j;
                bestDistance = distance;
            }
        }
        // A layout always has as many zeros as poles and the same parity of real ones, so a
        // partner exists; a malformed layout falls back to a section without zeros.
        if (best == zeros.size()) {
            matched[i] = {cplx(0.0, 0.0), cplx(0.0, 0.0), poles[i].count};
        } else {
            used[best] = true;
            matched[i] = zeros[best];
        }
    }

    IirCascade cascade;
    const double r = layout.referenceZ;  // z^-1 = z at z = +-1
    for (size_t i = 0; i < poles.size(); ++i) {
        double a1, a2, b1, b2;
        Coefficients(poles[i], a1, a2);
        Coefficients(matched[i], b1, b2);
        double scale = (1.0 + a1 * r + a2 * r * r) / (1.0 + b1 * r + b2 * r * r);
        if (i == 0) scale *= layout.gain;
        cascade.sections.push_back({scale, b1 * scale, b2 * scale, 1.0, a1, a2});
        PoleZeroPair pair;
        pair.pole[0] = poles[i].first;
        pair.pole[1] = poles[i].second;
        pair.zero[0] = matched[i].first;
        pair.zero[1] = matched[i].second;
        cascade.pairs.push_back(pair);
    }
    return cascade;
}
