// FilterResponseData: one filter's sections, pole-zero pairs and log-magnitude/phase response at
// 256 frequencies, for display.  Needs no device context.
//
// When nothing can be designed (unknown family, order outside 1..10, fc outside (0, fs/2), a
// parameter outside its family's domain), sections and pole_zeros are not written at all (their
// size depends on the design) and the response is not computed: response[0..511] keep the
// caller's values, which are then only checked (any non-finite one zeroes all 512) and summarised
// into response[512..515], as after a design.
#include <cmath>
#include <complex>

#include "LibraryLock.h"
#include "ClStatus.h"
#include "IirDesign.h"
#include "korvexctcl.h"

using namespace korvex;

namespace korvex {

namespace {

constexpr int kPoints = 256;
constexpr double kFloor = -300.0;

void ComputeResponse(const IirCascade& cascade, bool squared, double* response) {
    const double pi = std::acos(-1.0);
#pragma omp parallel for schedule(static)
    for (int i = 0; i < kPoints; ++i) {
        const std::complex<double> g = cascade.Response(pi * i / kPoints);
        // Forwards and backwards the response is |G|^2 exactly; forming it as a real number keeps
        // the phase at exactly 0 instead of rounding noise in G conj(G).
        const std::complex<double> v = squared ? std::complex<double>(std::norm(g), 0.0) : g;
        const double magnitude = std::abs(v);
        // The level is 10 ln|v| by the interface's convention (the display's own unit, neither
        // decibels, which would be 20 log10, nor nepers): hosts rely on these values as they are.
        double level = magnitude == 0.0 ? kFloor : 10.0 * std::log(magnitude);
        if (level < kFloor) level = kFloor;
        response[2 * i] = level;
        response[2 * i + 1] = std::atan2(v.imag(), v.real()) * 180.0 / pi;
    }
}

void Summarise(double* response) {
    bool finite = true;
    for (int i = 0; i < 2 * kPoints; ++i) finite = finite && std::isfinite(response[i]);
    if (!finite)
        for (int i = 0; i < 2 * kPoints; ++i) response[i] = 0.0;
    double minMagnitude = response[0], maxMagnitude = response[0];
    double minPhase = response[1], maxPhase = response[1];
    for (int i = 1; i < kPoints; ++i) {
        minMagnitude = std::fmin(minMagnitude, response[2 * i]);
        maxMagnitude = std::fmax(maxMagnitude, response[2 * i]);
        minPhase = std::fmin(minPhase, response[2 * i + 1]);
        maxPhase = std::fmax(maxPhase, response[2 * i + 1]);
    }
    response[512] = minMagnitude;
    response[513] = minPhase;
    response[514] = maxMagnitude;
    response[515] = maxPhase;
}

}  // namespace

}  // namespace korvex

extern "C" KORVEX_API void FilterResponseData(double* response, double* sections, double* pole_zeros,
                                              int32_t family, int32_t lowpass, int32_t squared, int32_t order,
                                              double fs, double fc, double param1, double param2) {
    try {
        const LibraryLockGuard hold(LibraryMutex());
        if (response == nullptr || sections == nullptr || pole_zeros == nullptr) {
            Refuse("FilterResponseData: response, sections and pole_zeros must not be NULL");
            return;
        }
        IirCascade cascade;
        if (DesignIir(family, lowpass != 0, order, fs, fc, param1, param2, cascade)) {
            sections[0] = static_cast<double>(cascade.sections.size());
            double* s = sections + 1;
            for (const Biquad& b : cascade.sections) {
                *s++ = b.b0;
                *s++ = b.b1;
                *s++ = b.b2;
                *s++ = b.a0;
                *s++ = b.a1;
                *s++ = b.a2;
            }
            pole_zeros[0] = static_cast<double>(cascade.pairs.size());
            double* p = pole_zeros + 1;
            for (const PoleZeroPair& pair : cascade.pairs) {
                for (const std::complex<double>& root : {pair.pole[0], pair.pole[1], pair.zero[0], pair.zero[1]}) {
                    *p++ = root.real();
                    *p++ = root.imag();
                }
            }
            ComputeResponse(cascade, squared != 0, response);
        }
        Summarise(response);
    } catch (...) {
        // Only the design allocates, and it runs before anything is written.
    }
}
