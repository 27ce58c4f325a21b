// Filter design: prototype, transform, cascade, and the checks that keep a broken design out.
#include "IirDesign.h"

#include <cmath>

namespace korvex {

namespace {

bool Sound(const IirCascade& cascade) {
    for (const Biquad& s : cascade.sections) {
        for (double v : {s.b0, s.b1, s.b2, s.a0, s.a1, s.a2})
            if (!std::isfinite(v)) return false;
        // The rounded coefficients themselves must be stable (|a2| < 1, |a1| < 1 + a2 with a0 = 1):
        // at extremely low fc/fs the poles crowd z = 1 so closely that rounding a1 and a2 can put
        // them on or outside the unit circle although the designed poles are inside.
        if (!(std::fabs(s.a2) < 1.0) || !(std::fabs(s.a1) < 1.0 + s.a2)) return false;
    }
    for (const PoleZeroPair& pair : cascade.pairs) {
        for (int k = 0; k < 2; ++k) {
            if (!std::isfinite(pair.pole[k].real()) || !std::isfinite(pair.pole[k].imag()) ||
                !std::isfinite(pair.zero[k].real()) || !std::isfinite(pair.zero[k].imag()))
                return false;
            if (!(std::abs(pair.pole[k]) < 1.0)) return false;
        }
    }
    return true;
}

}  // namespace

bool DesignIir(int family, bool lowpass, int order, double fs, double fc, double param1, double param2, IirCascade& out) {
    if (order < 1 || order > 10) return false;
    if (!std::isfinite(fs) || !std::isfinite(fc) || !(fc > 0.0) || !(fc < fs / 2.0)) return false;
    AnalogPrototype prototype;
    if (!DesignPrototype(family, order, param1, param2, prototype)) return false;
    const double normalised = fc / fs;
    const DigitalLayout layout =
        lowpass ? LowPassTransform(prototype, normalised) : HighPassTransform(prototype, normalised);
    IirCascade cascade = BuildCascade(layout);
    if (static_cast<int>(cascade.sections.size()) != (order + 1) / 2 || !Sound(cascade)) return false;
    out = std::move(cascade);
    return true;
}

}  // namespace korvex
