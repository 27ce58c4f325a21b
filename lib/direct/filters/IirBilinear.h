// Bilinear low-pass and high-pass transforms of an analog prototype into a digital pole-zero
// layout, pre-warped so that the prototype's cut-off (1 rad/s) lands exactly on the normalised
// digital cut-off fc/fs.
//
// With c = tan(pi fc/fs), the low-pass substitutes s = (z - 1) / (c (z + 1)), so a prototype root
// s maps to z = (1 + c s) / (1 - c s) and the zeros at infinity to z = -1; the high-pass
// substitutes s = c (z + 1) / (z - 1), so z = (s + c) / (s - c) and the zeros at infinity go to
// z = +1.  Both are exact substitutions: the digital response at e^{jw} is the prototype's at
// j tan(w/2)/c (low-pass) or at j c/tan(w/2) (high-pass), which is what fixes the meaning of fc
// for every family (see IirPrototypes.h).
#pragma once

#include <complex>
#include <vector>

#include "IirPrototypes.h"

namespace korvex {

// Digital poles and zeros of a real filter; pairs hold the upper-half member.  The filter has as
// many zeros as poles.  gain is the response at referenceZ (z = 1 for a low-pass, z = -1 for a
// high-pass), where the prototype's DC gain reappears.
struct DigitalLayout {
    std::vector<std::complex<double>> polePairs;
    std::vector<double> realPoles;
    std::vector<std::complex<double>> zeroPairs;
    std::vector<double> realZeros;
    double referenceZ = 1.0;
    double gain = 1.0;
};

// normalisedCutoff = fc/fs, inside (0, 1/2).
DigitalLayout LowPassTransform(const AnalogPrototype& prototype, double normalisedCutoff);
DigitalLayout HighPassTransform(const AnalogPrototype& prototype, double normalisedCutoff);

}  // namespace korvex
