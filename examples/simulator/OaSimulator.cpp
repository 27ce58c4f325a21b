// Pressure, sensor filtering and digitisation of a ring-array recording.
#include "OaSimulator.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <utility>

namespace korvexsim {

namespace {

// Simulates what a ring of sensors records from a sphere phantom, as noise-free signals or as
// 16-bit counts. Pressure sums the analytic pulses at each sensor, ApplySensor convolves the
// channels in place with the impulse response, and Record applies gain, offset and noise to the
// result. The automatic gain and noise level depend on the peak over all channels, so filtering
// must be finished before digitising starts. Each channel has its own random stream, which keeps
// the result independent of thread scheduling.
ImpulseDesign AtArrayRate(ImpulseDesign design, double fs) {
    design.fs = fs;
    return design;
}

// Mixes the seed with the channel index so that neighbouring channels get unrelated streams.
std::uint64_t ChannelSeed(std::uint64_t seed, int channel) {
    // Adding 1 to the channel keeps seed 0 with channel 0 from starting at zero, which the steps
    // below would map to zero again. Each step is invertible modulo 2^64, so under one seed
    // different channels get different results.
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(channel + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The engine's output is fixed by the standard; the distributions of the standard library are
// not, so uniform and Gaussian numbers are derived here to keep recordings identical everywhere.
class ChannelRandom {
public:
    explicit ChannelRandom(std::uint64_t seed) : engine_(seed) {}
    // The shift keeps the top 53 bits, as many as a double holds exactly, so the largest result is
    // 1 - 2^-53.
    double Uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }  // [0, 1)
    double Gaussian() {
        if (haveSpare_) {
            haveSpare_ = false;
            return spare_;
        }
        // Box-Muller: two uniform numbers give two independent normal ones. The cosine value is
        // returned now and the sine value is kept for the next call, so only every second call
        // advances the engine.
        const double u1 = 1.0 - Uniform();  // (0, 1], keeps the logarithm finite
        const double u2 = Uniform();
        const double radius = std::sqrt(-2.0 * std::log(u1));
        spare_ = radius * std::sin(2.0 * M_PI * u2);
        haveSpare_ = true;
        return radius * std::cos(2.0 * M_PI * u2);
    }

private:
    std::mt19937_64 engine_;
    double spare_ = 0.0;
    bool haveSpare_ = false;
};

}  // namespace

// The array's sampling frequency replaces the one in the design, so a caller's own design.fs has
// no effect.
OaSimulator::OaSimulator(const RingArray& array, ImpulseDesign design)
    : OaSimulator(array, SensorImpulse(AtArrayRate(design, array.fs)), design.origin) {}

// The convolver is built from impulse_ because the parameter has already been moved from. This
// relies on impulse_ being declared before convolver_ in the class.
OaSimulator::OaSimulator(const RingArray& array, std::vector<double> impulse, int origin)
    : array_(array), impulse_(std::move(impulse)), origin_(origin), convolver_(impulse_, origin, array.samples) {
    if (array_.sensors < 1 || array_.samples < 1 || !(array_.fs > 0.0) || !(array_.c > 0.0))
        throw std::invalid_argument("OaSimulator: invalid array");
}

std::vector<double> OaSimulator::Pressure(const Phantom& phantom) const {
    const int channels = array_.sensors, samples = array_.samples;
    // Checked before the parallel loop, which must not throw.
    for (int c = 0; c < channels; ++c)
        for (const Sphere& s : phantom.spheres) {
            const double dx = array_.X(c) - s.x, dy = array_.Y(c) - s.y, dz = s.z;
            // The negated test also rejects a sensor exactly on the surface and a distance that is
            // NaN.
            if (!(std::sqrt(dx * dx + dy * dy + dz * dz) > s.radius))
                throw std::invalid_argument("OaSimulator: a sensor lies inside a sphere");
        }
    std::vector<double> p(static_cast<size_t>(channels) * samples, 0.0);
#pragma omp parallel for schedule(static)
    for (int c = 0; c < channels; ++c)
        phantom.AddPressure(array_.X(c), array_.Y(c), 0.0, array_.fs, array_.c, p.data() + static_cast<size_t>(c) * samples,
                            samples);
    return p;
}

void OaSimulator::ApplySensor(std::vector<double>& columns) const {
    const int samples = array_.samples, pairs = (array_.sensors + 1) / 2;
#pragma omp parallel for schedule(static)
    for (int pair = 0; pair < pairs; ++pair) {
        double* a = columns.data() + static_cast<size_t>(2 * pair) * samples;
        // Channels are filtered two at a time. With 5 sensors there are 3 pairs, and the last one
        // has no partner and passes null.
        double* b = 2 * pair + 1 < array_.sensors ? a + samples : nullptr;
        convolver_.ApplyPair(a, b, a, b);
    }
}

std::vector<double> OaSimulator::Signal(const Phantom& phantom) const {
    std::vector<double> s = Pressure(phantom);
    ApplySensor(s);
    return s;
}

Recording OaSimulator::Record(const Phantom& phantom, const RecordingOptions& options) const {
    const int channels = array_.sensors, samples = array_.samples;
    const size_t total = static_cast<size_t>(channels) * samples;
    Recording rec;
    rec.channels = channels;
    rec.samples = samples;
    // Kept separately because ApplySensor overwrites its argument and the recording returns both
    // stages.
    const std::vector<double> pressure = Pressure(phantom);
    std::vector<double> signal = pressure;
    ApplySensor(signal);
    rec.pressure.assign(pressure.begin(), pressure.end());
    rec.signal.assign(signal.begin(), signal.end());

    double peak = 0.0;
    for (double v : signal) peak = std::max(peak, std::abs(v));
    // A positive gain is used as given. Otherwise a peak of 0.5 with peakCounts 8000 gives 16000
    // counts per unit, and a silent recording avoids the division by zero.
    if (options.countsPerUnit > 0.0)
        rec.countsPerUnit = options.countsPerUnit;
    else
        rec.countsPerUnit = peak > 0.0 ? options.peakCounts / peak : 1.0;
    const double peakCounts = peak * rec.countsPerUnit;
    // A peak of 8000 counts at 40 dB gives a sigma of 8000 / 100 = 80 counts.
    if (options.noiseSigma >= 0.0)
        rec.noiseSigma = options.noiseSigma;
    else if (std::isinf(options.snrDb) && options.snrDb > 0.0)
        rec.noiseSigma = 0.0;
    else
        rec.noiseSigma = peakCounts / std::pow(10.0, options.snrDb / 20.0);

    rec.raw.resize(total);
    rec.channelOffset.resize(channels);
    long clipped = 0;
#pragma omp parallel for schedule(static) reduction(+ : clipped)
    for (int c = 0; c < channels; ++c) {
        ChannelRandom random(ChannelSeed(options.seed, c));
        // Drawn before any noise, so a seed gives the same offsets whatever the noise level. The
        // bracket lies in [-1, 1).
        const double offset = options.offset + options.offsetSpread * (2.0 * random.Uniform() - 1.0);
        rec.channelOffset[c] = offset;
        for (int k = 0; k < samples; ++k) {
            const size_t i = static_cast<size_t>(c) * samples + k;
            double v = offset + rec.countsPerUnit * signal[i];
            if (rec.noiseSigma > 0.0) v += rec.noiseSigma * random.Gaussian();
            v = std::round(v);  // half away from zero, whatever the rounding mode
            // Clamping must come before the cast, since converting an out-of-range double to an
            // integer is undefined. Because v is already rounded, 65535.4 becomes 65535 and does
            // not count as clipped.
            if (!(v >= 0.0)) {  // also catches a signal that is not a number
                ++clipped;
                v = 0.0;
            } else if (v > 65535.0) {
                ++clipped;
                v = 65535.0;
            }
            rec.raw[i] = static_cast<std::uint16_t>(v);
        }
    }
    rec.clipped = clipped;
    return rec;
}

}  // namespace korvexsim
