// Simulated recordings of a ring array: the analytic pressure of a sphere phantom at every sensor,
// filtered by the sensor's impulse response and digitised as unsigned 16-bit ADC counts, in the
// layout the library's raw-to-image pipeline takes (sample k of channel c at c * samples + k).
//
//     korvexsim::OaSimulator sim;                       // 256 sensors, r = 40 mm, 40 MHz, 2030 samples
//     korvexsim::Phantom phantom{{{0.002, -0.003, 0.0, 0.5e-3, 1.0}}};
//     korvexsim::Recording rec = sim.Record(phantom);   // rec.raw: 256 x 2030 uint16
//     std::vector<float> rows = sim.Array().SensorRows(2);
//     // sim.Impulse(): the 2030-sample response (origin at sample 1015) to hand to the set-up.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "CentredConvolver.h"
#include "Phantom.h"
#include "RingArray.h"
#include "SensorImpulse.h"

namespace korvexsim {

struct RecordingOptions {
    // ADC gain in counts per unit of pressure.  0 chooses it so that the largest |signal| of the
    // recording becomes peakCounts counts (a recording of silence then gets gain 1).
    double countsPerUnit = 0.0;
    double peakCounts = 8000.0;
    double offset = 32768.0;      // ADC offset, counts
    double offsetSpread = 200.0;  // per-channel offsets uniform in offset +- offsetSpread
    // Noise: white Gaussian, independent per sample.  snrDb = 20 log10(peak |signal| / sigma), both
    // in counts, peak taken over the whole recording; +infinity gives no noise.  noiseSigma >= 0
    // (counts) replaces snrDb.
    double snrDb = 40.0;
    double noiseSigma = -1.0;
    // One seed makes the offsets and the noise of every channel reproducible; each channel draws
    // from its own stream, so the result does not depend on the number of threads.
    std::uint64_t seed = 1;
};

struct Recording {
    int channels = 0;
    int samples = 0;
    std::vector<std::uint16_t> raw;     // ADC counts, rounded (half away from zero), clamped to 0 ... 65535
    std::vector<float> pressure;        // noise-free pressure at each sensor (unit of p0)
    std::vector<float> signal;          // noise-free pressure convolved with the impulse response
    std::vector<double> channelOffset;  // offset of each channel, counts
    double countsPerUnit = 0.0;         // gain used
    double noiseSigma = 0.0;            // noise standard deviation used, counts
    long clipped = 0;                   // samples that were clamped to 0 or 65535
};

class OaSimulator {
public:
    // The default sensor response (SensorImpulse) designed at the array's sampling frequency.
    explicit OaSimulator(const RingArray& array = {}, ImpulseDesign design = {});
    // A response of one's own; impulse[origin] is lag 0.
    OaSimulator(const RingArray& array, std::vector<double> impulse, int origin);

    const RingArray& Array() const { return array_; }
    const std::vector<double>& Impulse() const { return impulse_; }
    int ImpulseOrigin() const { return origin_; }

    // Noise-free pressure at every sensor, channels x samples, sample k of channel c at
    // c * samples + k.  Throws std::invalid_argument if a sensor lies inside a sphere.
    std::vector<double> Pressure(const Phantom& phantom) const;
    // The pressure convolved with the impulse response about its origin (no delay added).
    std::vector<double> Signal(const Phantom& phantom) const;
    // The same signal digitised: gain, offsets, noise, rounding and clamping as described above.
    Recording Record(const Phantom& phantom, const RecordingOptions& options = {}) const;

private:
    void ApplySensor(std::vector<double>& columns) const;

    RingArray array_;
    std::vector<double> impulse_;
    int origin_;
    CentredConvolver convolver_;
};

}  // namespace korvexsim
