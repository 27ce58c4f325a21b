// Bilinear low-pass and high-pass transforms with pre-warping.
#include "IirBilinear.h"

#include <cmath>

namespace korvex {

namespace {

using cplx = std::complex<double>;

// Maps every root with map(); complex images are stored by their upper-half member because the
// high-pass map reverses the orientation of the half-planes.
template <class Map>
DigitalLayout Transform(const AnalogPrototype& prototype, Map map, double infinityImage) {
    DigitalLayout d;
    auto upper = [](cplx z) { return z.imag() < 0.0 ? std::conj(z) : z; };
    for (const cplx& p : prototype.polePairs) d.polePairs.push_back(upper(map(p)));
    for (double p : prototype.realPoles) d.realPoles.push_back(map(cplx(p, 0.0)).real());
    for (const cplx& z : prototype.zeroPairs) d.zeroPairs.push_back(upper(map(z)));
    const int infiniteZeros = prototype.order - 2 * static_cast<int>(prototype.zeroPairs.size());
    d.realZeros.assign(infiniteZeros, infinityImage);
    d.gain = prototype.dcGain;
    return d;
}

}  // namespace

DigitalLayout LowPassTransform(const AnalogPrototype& prototype, double normalisedCutoff) {
    const double c = std::tan(std::acos(-1.0) * normalisedCutoff);
    DigitalLayout d = Transform(prototype, [c](cplx s) { return (1.0 + c * s) / (1.0 - c * s); }, -1.0);
    d.referenceZ = 1.0;
    return d;
}

DigitalLayout HighPassTransform(const AnalogPrototype& prototype, double normalisedCutoff) {
    const double c = std::tan(std::acos(-1.0) * normalisedCutoff);
    DigitalLayout d = Transform(prototype, [c](cplx s) { return (s + c) / (s - c); }, 1.0);
    d.referenceZ = -1.0;
    return d;
}

}  // namespace korvex
