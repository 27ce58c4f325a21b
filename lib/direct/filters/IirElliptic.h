// Elliptic (Cauer) analog low-pass prototype.
//
// An elliptic design of order n has three free quantities: the pass-band ripple, the stop-band
// edge and the stop-band attenuation; fixing two fixes the third through the degree equation.
// The two inputs here are the ripple (dB) and a roll-off rho that places the stop-band edge:
//
//     ws = 1 + exp(-rho)          (in units of the pass-band edge, which is the cut-off)
//
// rho = 0 puts the stop band one octave above the cut-off; each unit of rho narrows the
// transition band (ws - 1) by the factor e, so a larger roll-off is a steeper filter with less
// stop-band attenuation, and rho -> -infinity tends to the Chebyshev I design of the same ripple.
// Every finite rho down to about -709 (where ws overflows) is meaningful, which is why the edge is
// an exponential of it rather than the ratio itself.  Far beyond rho = 20 (a transition band
// narrower than 2e-9 of the cut-off) the poles sit so close to the axis that double precision no
// longer holds the ripple bound to 1e-6 dB.  The attenuation that results is EllipticStopBandAttenuation; the gain first
// reaches it at ws and never exceeds it beyond.  For a digital design the frequencies are the
// pre-warped ones: a low-pass at fc has its stop band from f with tan(pi f/fs) = ws tan(pi fc/fs),
// a high-pass from f with tan(pi f/fs) = tan(pi fc/fs) / ws.
#pragma once

#include "IirPrototypes.h"

namespace korvex {

// ws for a roll-off; infinite for rho below about -709.
double EllipticStopBandEdge(double rolloff);

// The minimum stop-band attenuation in dB of the design below (NaN where it would fail).
double EllipticStopBandAttenuation(int order, double rippleDb, double rolloff);

// Poles from the Jacobi elliptic functions of complex argument (descending Landen sequence),
// zeros at j ws / cd((2i - 1) K / n), DC gain 1 for odd and 10^(-ripple/20) for even orders.
// False when the roll-off puts the stop-band edge outside the representable range or the design
// degenerates (the attenuation rounds to zero).
bool EllipticPrototype(int order, double rippleDb, double rolloff, AnalogPrototype& out);

}  // namespace korvex
