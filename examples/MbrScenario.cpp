// The model-based reconstruction's scenario.
#include "MbrScenario.h"

#include <cmath>

namespace {
constexpr double kMm = 1e3;     // metres to millimetres
constexpr double kUs = 1e-6;    // per second to per microsecond
constexpr double kImageMm = 20.0;
}  // namespace

double MbrScenario::PitchMm() const { return kImageMm / (n - 1); }

korvexsim::Phantom MbrPhantom() {
    korvexsim::Phantom phantom;
    phantom.spheres = {{0.000, 0.000, 0.0, 1.2e-3, 1.0}, {0.005, 0.003, 0.0, 0.8e-3, 0.8},
                       {-0.004, -0.005, 0.0, 1.0e-3, 0.6}};
    return phantom;
}

MbrScenario MakeMbrScenario(int sensors, int32_t n, const korvexsim::Phantom& phantom, double q, uint64_t seed,
                            double snrDb) {
    MbrScenario s;
    s.n = n;
    s.array.sensors = sensors;
    s.array.startAngle = s.array.MirrorStartAngle();
    s.phantom = phantom;
    const korvexsim::OaSimulator reference(s.array);
    s.impulse = reference.Impulse();

    // Eight frames: strengths and speeds of sound that differ from frame to frame.
    const size_t frameValues = static_cast<size_t>(sensors) * s.array.samples;
    s.raw.resize(MbrScenario::kFrames * frameValues);
    for (int f = 0; f < MbrScenario::kFrames; ++f) {
        korvexsim::RingArray frameArray = s.array;
        frameArray.c = 1490.0 + 3.0 * f;
        korvexsim::Phantom frame = s.phantom;
        const double strength = 0.6 + 0.1 * f;
        for (korvexsim::Sphere& sphere : frame.spheres) sphere.p0 *= strength;
        korvexsim::RecordingOptions options;
        options.seed = seed + f;
        options.snrDb = snrDb;
        options.countsPerUnit = 6000.0;  // one gain for all frames: their strengths stay visible
        const korvexsim::Recording rec = korvexsim::OaSimulator(frameArray).Record(frame, options);
        std::copy(rec.raw.begin(), rec.raw.end(), s.raw.begin() + static_cast<std::ptrdiff_t>(f * frameValues));
        s.frameC.push_back(frameArray.c);
        s.frameStrength.push_back(strength);
    }

    s.radius = {s.array.radius * kMm};
    s.angles = s.array.Angles();
    BPSetupParams& p = s.setup;
    p.impulse = s.impulse.data();
    p.impulse_length = static_cast<int32_t>(s.impulse.size());
    p.radius = s.radius.data();
    p.angles = s.angles.data();
    p.fs = s.array.fs * kUs;  // MHz
    // A wide band: the spheres' interiors live in the low frequencies, which the model recovers
    // and the back-projection cannot.
    p.f_low = 0.2;
    p.f_high = 9.0;
    p.c = s.array.c * kMm * kUs;  // mm/us
    p.q = q;
    p.near_distance = s.radius[0] - kImageMm / 2;
    p.far_distance = s.radius[0] + kImageMm / 2;
    p.radius_rows = 1;
    p.radius_cols = 1;
    p.angle_count = sensors;
    p.channels = sensors;
    p.sensors = sensors;
    p.n = n;
    p.radii_count = 1;

    ReconParams& r = s.params;
    r.near_distance = p.near_distance;
    r.far_distance = p.far_distance;
    for (int f = 0; f < MbrScenario::kFrames; ++f) r.c[f] = s.frameC[f] * kMm * kUs;
    r.fs = p.fs;
    r.q = q;
    r.raw_count = s.array.samples;
    r.channels = sensors;
    r.N = sensors;
    r.n = n;
    // Ten iterations: LSQR's early iterates are its regularisation; later ones fit the noise.
    r.maxit = 10;
    return s;
}
