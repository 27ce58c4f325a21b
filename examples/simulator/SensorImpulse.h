// The simulated sensor's electrical impulse response.
//
// A zero-phase, Gaussian-windowed cosine centred on its time origin:
//     h[n] = A exp(-tau^2 / (2 sigma^2)) cos(2 pi f0 tau),   tau = (n - origin) / fs,
// whose spectrum is a pair of Gaussians at +-f0.  sigma follows from the fractional bandwidth B,
// taken as the full width at half amplitude (-6 dB) over f0:
//     sigma = sqrt(2 ln 2) / (pi B f0),
// so with f0 = 5 MHz and B = 0.8 the -6 dB band is 3 ... 7 MHz and sigma is 93.7 ns (3.75 samples at
// 40 MHz; the pulse is about 30 samples long).  A scales the response to unit gain at f0, so an
// in-band signal keeps its amplitude.  Being zero-phase the response has no delay of its own:
// everything it does to timing sits in the choice of the origin.  Its response at DC is small but
// not zero (about 0.026 for the default design), as the tail of the lower Gaussian reaches 0 Hz.
#pragma once

#include <vector>

namespace korvexsim {

constexpr int kImpulseLength = 2030;  // the length the library's set-up requires
constexpr int kImpulseOrigin = 1015;  // the sample that is t = 0 (the library rotates by it)

struct ImpulseDesign {
    double centre = 5e6;               // f0, hertz
    double fractionalBandwidth = 0.8;  // -6 dB full width / f0
    double fs = 40e6;                  // sampling frequency, hertz
    int length = kImpulseLength;
    int origin = kImpulseOrigin;
};

// The response as length doubles, sample origin being t = 0.  Throws std::invalid_argument for
// a non-positive centre, bandwidth or fs, or an origin outside [0, length).
std::vector<double> SensorImpulse(const ImpulseDesign& design = {});

}  // namespace korvexsim
