// The demo scenario.
#include "DemoScenario.h"

#include <cmath>
#include <vector>

namespace {
constexpr double kPi = 3.14159265358979323846;
}

ReconParams DemoScenario::Params(int32_t n) const {
    const korvexsim::RingArray& array = simulator.Array();
    ReconParams p = {};
    // The image is the 40 mm square centred in the ring: its pixels lie 20 ... 60 mm from the
    // sensors (the window widens by the half-diagonal itself).
    p.near_distance = array.radius - 0.02;
    p.far_distance = array.radius + 0.02;
    p.c[0] = array.c;
    p.fs = array.fs;
    p.q = 1.0;
    p.raw_count = array.samples;
    p.channels = array.sensors;
    p.N = array.sensors;
    p.n = n;
    return p;
}

double ImagePitch(const ReconParams& p) { return (p.far_distance - p.near_distance) / (p.n - 1); }

DemoScenario MakeDemoScenario(uint64_t seed, double snrDb) {
    DemoScenario s;
    // Spheres of 0.75 ... 2 mm radius and different strengths, in the field of view.
    s.phantom.spheres = {
        {0.000, 0.000, 0.0, 1.5e-3, 1.0},  {0.008, 0.004, 0.0, 1.0e-3, 0.8},  {-0.006, -0.007, 0.0, 2.0e-3, 0.6},
        {-0.009, 0.008, 0.0, 0.75e-3, 1.2}, {0.005, -0.010, 0.0, 1.25e-3, 1.0},
    };
    korvexsim::RecordingOptions options;
    options.seed = seed;
    options.snrDb = snrDb;
    s.recording = s.simulator.Record(s.phantom, options);

    const korvexsim::RingArray& array = s.simulator.Array();
    s.radius = {array.radius};
    s.angles.resize(array.sensors);
    for (int i = 0; i < array.sensors; ++i) s.angles[i] = 2.0 * kPi * i / array.sensors;

    BPSetupParams& p = s.setup;
    p.impulse = s.simulator.Impulse().data();
    p.impulse_length = static_cast<int32_t>(s.simulator.Impulse().size());
    p.radius = s.radius.data();
    p.angles = s.angles.data();
    // Frequencies in MHz: the set-up uses its cut-offs, scaled, as the filters' ripple in dB.
    p.fs = array.fs / 1e6;
    p.f_low = 1.0;
    p.f_high = 8.0;
    p.c = array.c;
    p.radius_rows = 1;
    p.radius_cols = 1;
    p.angle_count = array.sensors;
    p.channels = array.sensors;
    p.sensors = array.sensors;
    return s;
}

int PrepareLibrary(DemoScenario& s) {
    const int sensors = s.simulator.Array().sensors;
    s.positions.assign(3 * static_cast<size_t>(sensors), 0.0f);
    s.spectrumRe.assign(4096, 0.0f);
    s.spectrumIm.assign(4096, 0.0f);
    if (BackProjectionSetup(s.positions.data(), s.spectrumRe.data(), s.spectrumIm.data(), &s.setup) != 0) return 1;
    return SetSensorSpectraAndChannels(s.spectrumRe.data(), s.spectrumIm.data(), 4096, sensors);
}

int EnvelopeRecon2D(float* image, DemoScenario& s, const ReconParams& params) {
    const int sensors = s.simulator.Array().sensors;
    const size_t pixels = static_cast<size_t>(params.n) * params.n;
    std::vector<float> quadrature(pixels), re(s.spectrumRe.size()), im(s.spectrumIm.size());
    // H (-i sign k) over the 4096 bins: bins 1 ... 2047 are the positive frequencies, 2049 ...
    // 4095 the negative ones; the constant and the Nyquist bin carry no quadrature part.
    const size_t bins = re.size();
    for (size_t k = 0; k < bins; ++k) {
        const float sign = (k == 0 || 2 * k == bins) ? 0.0f : (2 * k < bins ? 1.0f : -1.0f);
        re[k] = sign * s.spectrumIm[k];
        im[k] = -sign * s.spectrumRe[k];
    }
    if (SetSensorSpectraAndChannels(re.data(), im.data(), static_cast<int32_t>(bins), sensors) != 0) return 1;
    const int quadratureResult =
        DeconvInterpRecon2D(quadrature.data(), s.recording.raw.data(), s.positions.data(), &params);
    if (SetSensorSpectraAndChannels(s.spectrumRe.data(), s.spectrumIm.data(), static_cast<int32_t>(bins), sensors) !=
            0 ||
        quadratureResult != 0)
        return 1;
    if (DeconvInterpRecon2D(image, s.recording.raw.data(), s.positions.data(), &params) != 0) return 1;
    for (size_t j = 0; j < pixels; ++j) image[j] = std::hypot(image[j], quadrature[j]);
    return 0;
}
