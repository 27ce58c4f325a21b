// Design of one digital IIR low-pass or high-pass filter: analog prototype of the family
// (IirPrototypes.h, IirElliptic.h, IirPolynomialPrototypes.h), pre-warped bilinear transform at
// fc/fs (IirBilinear.h), cascade of (order + 1)/2 sections (IirCascade.h).
//
// Family codes and parameters: 1 Butterworth; 2 Chebyshev I, param1 = pass-band ripple dB (> 0);
// 3 Chebyshev II, param2 = stop-band attenuation dB (> 0); 4 elliptic, param1 = ripple dB (> 0),
// param2 = roll-off (IirElliptic.h); 5 Bessel; 6 Legendre.  A parameter the family does not read
// is ignored, whatever its value.
#pragma once

#include "IirCascade.h"

namespace korvex {

// false (and `out` untouched/empty) for an unknown family, an order outside 1..10, fc not inside (0, fs/2),
// or non-finite parameters.
// Also false when a parameter the family reads is outside its domain (ripple or attenuation not
// positive, an elliptic roll-off beyond the representable range) or the result is not a stable
// filter with finite coefficients: an absurd ripple (hundreds of dB) rounds poles onto the unit
// circle, and at fc/fs around 1e-9 the rounded section coefficients of a high order no longer
// describe poles inside it.
bool DesignIir(int family, bool lowpass, int order, double fs, double fc, double param1, double param2, IirCascade& out);

}  // namespace korvex
