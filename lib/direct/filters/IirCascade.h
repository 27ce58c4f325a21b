// A digital IIR filter as a cascade of second-order sections, with the pole-zero pair of each.
//
// Section order: sections are sorted by the radius of their poles, smallest first, so the
// sections whose poles lie nearest the unit circle (the sharpest resonances, with the largest
// gain peaks) come last and act on a signal the others have already band-limited.  Each pole
// pair, taken from the unit circle inwards, gets the nearest remaining zero pair.
//
// Coefficients: a0 = 1 throughout; every section has unit gain at the reference point (z = 1 for
// a low-pass, z = -1 for a high-pass) except the first, which also carries the filter's gain there.
// A single real pole and zero (odd orders) form a first-order section with b2 = a2 = 0; its pair
// holds that pole and zero first and 0 + 0i second: a section with b2 = a2 = 0 is
// (b0 z^2 + b1 z) / (a0 z^2 + a1 z), whose second pole and zero are the cancelling pair at z = 0.
#pragma once

#include <complex>
#include <vector>

#include "IirBilinear.h"

namespace korvex {

struct Biquad { double b0, b1, b2, a0, a1, a2; };
struct PoleZeroPair { std::complex<double> pole[2], zero[2]; };

class IirCascade {
public:
    std::vector<Biquad> sections;
    std::vector<PoleZeroPair> pairs;
    std::complex<double> Response(double omega) const; // product over sections at z^-1 = e^{-i omega}
};

// Groups a digital layout into sections and pairs as described above.
IirCascade BuildCascade(const DigitalLayout& layout);

}  // namespace korvex
