// Second-order-section realisation of a digital pole-zero layout, and its frequency response.
#include "IirCascade.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvex {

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
    // Written out in real arithmetic: the checked complex products of the library would cost more
    // than the whole evaluation.  z^-1 = (c, -s), z^-2 = (c2, -s2).
    const double c = std::cos(omega), s = std::sin(omega);
    const double c2 = c * c - s * s, s2 = 2.0 * c * s;
    double nr = 1.0, ni = 0.0, dr = 1.0, di = 0.0;
    for (const Biquad& q : sections) {
        const double br = q.b0 + q.b1 * c + q.b2 * c2, bi = -(q.b1 * s + q.b2 * s2);
        const double ar = q.a0 + q.a1 * c + q.a2 * c2, ai = -(q.a1 * s + q.a2 * s2);
        const double tn = nr * br - ni * bi;
        ni = nr * bi + ni * br;
        nr = tn;
        const double td = dr * ar - di * ai;
        di = dr * ai + di * ar;
        dr = td;
    }
    // One division at the end, without the library's rescaling: the denominator is a product of at
    // most five section denominators on the unit circle, bounded away from 0 and infinity for the
    // stable designs made here, so |d|^2 can neither overflow nor underflow.
    const double d2 = dr * dr + di * di;
    return cplx((nr * dr + ni * di) / d2, (ni * dr - nr * di) / d2);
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

}  // namespace korvex
