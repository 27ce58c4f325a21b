// The band of the frames that the model-based solvers fit.
#include "ModelBand.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "ClStatus.h"
#include "IirDesign.h"
#include "IirPrototypes.h"
#include "MyGpu.h"

namespace korvex {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kOrder = 8;
// A cut-off at 0.8 of the grid's Nyquist frequency leaves the eighth-order low-pass 0.03 of its
// power at the Nyquist frequency itself and less beyond, where resampling would fold it back.
constexpr double kModelBandFraction = 0.8;

}  // namespace

double ModelBandCutOff(double f_high, double timeStep, double fs) {
    const double nyquist = std::min(0.5 / timeStep, 0.5 * fs);
    const double gridCutOff = kModelBandFraction * nyquist;
    return f_high > 0.0 ? std::min(f_high, gridCutOff) : gridCutOff;
}

bool ApplyModelBandLowPass(std::vector<float>& spectrum, double fc, double fs) {
    IirCascade cascade;
    if (!(fc > 0.0 && fc < 0.5 * fs) || !DesignIir(kIirButterworth, true, kOrder, fs, fc, 0.0, 0.0, cascade)) {
        PrintFormat("Error: the model's band (a low-pass at %g, sampling frequency %g) cannot be designed\n", fc, fs);
        return false;
    }
    const int bins = kSensorHBins;
    for (int k = 0; k < bins; ++k) {
        const double gain = std::norm(cascade.Response(2.0 * kPi * k / bins));
        spectrum[k] = static_cast<float>(spectrum[k] * gain);
        spectrum[bins + k] = static_cast<float>(spectrum[bins + k] * gain);
    }
    return true;
}

ExactFrameWindow ExactWindowOfFrame(double firstTime, double lastTime, int32_t LT, double c, double cFrame, double fs) {
    ExactFrameWindow w;
    const double a = firstTime * (c / cFrame) * fs, b = lastTime * (c / cFrame) * fs;
    w.first = static_cast<int32_t>(std::floor(a));
    w.advance = a - w.first;
    w.scale = LT > 1 ? (b - a) / (LT - 1) : 0.0;
    // The last time lies at b - first from the window's start; linear resampling reads the
    // sample after it too.
    w.length = static_cast<int32_t>(std::floor(b - w.first)) + 2;
    return w;
}

void AdvanceSpectrum(const std::vector<float>& in, double advance, std::vector<float>& out) {
    const int bins = kSensorHBins;
    out.resize(in.size());
    for (int k = 0; k < bins; ++k) {
        // Bins above the middle are the negative frequencies; the middle one is real.
        const int signedBin = k < bins / 2 ? k : k == bins / 2 ? 0 : k - bins;
        const std::complex<double> z =
            std::complex<double>(in[k], in[bins + k]) * std::polar(1.0, 2.0 * kPi * signedBin * advance / bins);
        out[k] = static_cast<float>(z.real());
        out[bins + k] = static_cast<float>(z.imag());
    }
}

}  // namespace korvex
