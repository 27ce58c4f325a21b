// Analog low-pass prototypes of the six filter families, normalised to a cut-off of 1 rad/s.
//
// What "cut-off" means per family (the digital designs inherit it through the pre-warped bilinear
// transform, so fc of a design is this frequency):
//   Butterworth, Bessel, Legendre: the half-power point, |H(j)|^2 = 1/2.  Bessel is scaled to
//     that point rather than to unit delay or to the Butterworth asymptote, so that fc means the
//     same thing for the three all-pole families that have no ripple parameter.
//   Chebyshev I and elliptic: the pass-band edge, the last frequency where the gain is still
//     -ripple dB.
//   Chebyshev II: the stop-band edge, the first frequency where the gain reaches -attenuation dB.
// The DC gain is 1, except for even-order Chebyshev I and elliptic designs, whose equiripple pass
// band starts at a ripple minimum (-ripple dB).
#pragma once

#include <complex>
#include <vector>

namespace korvex {

// The family codes of the interface.
enum IirFamily {
    kIirButterworth = 1,
    kIirChebyshevI = 2,
    kIirChebyshevII = 3,
    kIirElliptic = 4,
    kIirBessel = 5,
    kIirLegendre = 6
};

// Poles and zeros of a real analog filter.  Complex poles and zeros come in conjugate pairs and
// only the member with positive imaginary part is stored; the prototypes have at most one real
// pole and no finite real zero.  Zeros not listed lie at infinity (order minus twice the number of
// zero pairs of them).
struct AnalogPrototype {
    int order = 0;
    std::vector<std::complex<double>> polePairs;
    std::vector<double> realPoles;
    std::vector<std::complex<double>> zeroPairs;
    double dcGain = 1.0;  // |H(0)|, positive
};

// Closed-form families.  Chebyshev I needs rippleDb > 0 and Chebyshev II attenuationDb > 0.
AnalogPrototype ButterworthPrototype(int order);
AnalogPrototype ChebyshevIPrototype(int order, double rippleDb);
AnalogPrototype ChebyshevIIPrototype(int order, double attenuationDb);

// Designs the prototype of a family code with the parameters that family reads (param1: ripple dB
// of Chebyshev I and elliptic; param2: attenuation dB of Chebyshev II, roll-off of elliptic).
// False for an unknown family, an order outside 1..10, or a parameter the family reads that is
// not finite or outside its domain (ripple or attenuation not positive).
bool DesignPrototype(int family, int order, double param1, double param2, AnalogPrototype& out);

}  // namespace korvex
