// Gaussian-windowed cosine impulse response, normalised to unit gain at its centre frequency.
#include "SensorImpulse.h"

#include <cmath>
#include <complex>
#include <stdexcept>

namespace korvexsim {

std::vector<double> SensorImpulse(const ImpulseDesign& d) {
    if (!(d.centre > 0.0) || !(d.fractionalBandwidth > 0.0) || !(d.fs > 0.0) || d.length < 1 || d.origin < 0 ||
        d.origin >= d.length)
        throw std::invalid_argument("SensorImpulse: invalid design");
    const double sigma = std::sqrt(2.0 * std::log(2.0)) / (M_PI * d.fractionalBandwidth * d.centre);
    std::vector<double> h(d.length);
    for (int n = 0; n < d.length; ++n) {
        const double tau = (n - d.origin) / d.fs;
        h[n] = std::exp(-tau * tau / (2.0 * sigma * sigma)) * std::cos(2.0 * M_PI * d.centre * tau);
    }
    // Normalise by the sampled pulse's own response at f0 rather than the continuous formula, so
    // that the gain is exactly 1 there whatever the sampling does to the Gaussian.
    std::complex<double> atCentre = 0.0;
    for (int n = 0; n < d.length; ++n)
        atCentre += h[n] * std::polar(1.0, -2.0 * M_PI * d.centre * (n - d.origin) / d.fs);
    const double gain = std::abs(atCentre);
    for (double& v : h) v /= gain;
    return h;
}

}  // namespace korvexsim
