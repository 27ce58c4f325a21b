// The signal simulator, its writers and its image-quality measure: the N-wave against its closed
// form, the sensor filtering against a direct convolution, the digitisation, the geometry, the files
// read back by independent decoders, and the measure on images with known answers.
#include <gtest/gtest.h>
#include <omp.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Fft.h"
#include "ImageQuality.h"
#include "ImageWriters.h"
#include "OaSimulator.h"
#include "TestSupport.h"

namespace ks = korvexsim;

namespace {

constexpr double kFs = 40e6;
constexpr double kC = 1500.0;

double MaxAbs(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::abs(x));
    return m;
}

// ---------------------------------------------------------------------------------------------
// The N-wave of one sphere at one sensor.

struct NWaveCase {
    const char* name;
    double x, y, radius;  // sphere in the plane; the sensor is at (0.04, 0, 0)
};

void PrintTo(const NWaveCase& c, std::ostream* os) { *os << c.name; }

class NWave : public ::testing::TestWithParam<NWaveCase> {
protected:
    void SetUp() override {
        const NWaveCase& c = GetParam();
        sphere = {c.x, c.y, 0.0, c.radius, 2.5};
        r = std::hypot(0.04 - c.x, c.y);
        p.assign(2030, 0.0);
        ks::AddSpherePressure(sphere, 0.04, 0.0, 0.0, kFs, kC, p.data(), 2030);
    }
    ks::Sphere sphere;
    double r = 0.0;
    std::vector<double> p;
};

TEST_P(NWave, SupportIsTheTransitOfTheSphere) {
    // Sample k stands for the interval [k - 1/2, k + 1/2] (in samples); it may be non-zero exactly
    // when that interval overlaps the pulse (r - R)/c ... (r + R)/c.
    const double start = (r - sphere.radius) / kC * kFs, end = (r + sphere.radius) / kC * kFs;
    for (int k = 0; k < 2030; ++k) {
        const bool overlaps = k + 0.5 > start && k - 0.5 < end;
        if (!overlaps) {
            EXPECT_EQ(p[k], 0.0) << k;
        }
        // Interior samples are bounded away from zero except near the crossing.
        if (k - 0.5 > start && k + 0.5 < end && std::abs(k - r / kC * kFs) > 1.0) {
            EXPECT_NE(p[k], 0.0) << k;
        }
    }
    int first = 0, last = 2029;
    while (p[first] == 0.0) ++first;
    while (p[last] == 0.0) --last;
    // Non-zero samples span the duration 2R/c plus at most the two part-covered end samples.
    EXPECT_NEAR(last - first, 2.0 * sphere.radius / kC * kFs, 1.0 + 1e-9);
    EXPECT_GT(p[first], 0.0) << "compression arrives first";
    EXPECT_LT(p[last], 0.0) << "rarefaction last";
}

TEST_P(NWave, CrossesZeroAtTheCentreArrival) {
    // Samples whose interval lies inside the pulse equal the closed form at their centre (the pulse
    // is linear there), so interpolating the sign change finds r/c exactly.
    const double arrival = r / kC * kFs;
    const int k = static_cast<int>(std::floor(arrival));
    ASSERT_GE(p[k], 0.0);
    ASSERT_LE(p[k + 1], 0.0);
    const double crossing = k + p[k] / (p[k] - p[k + 1]);
    EXPECT_NEAR(crossing, arrival, 1e-6);
}

TEST_P(NWave, EachSampleIsTheMeanOfThePressureOverItsInterval) {
    // Independent reference: the instantaneous closed form averaged by a fine midpoint rule.  The
    // rule's error is at most one sub-interval of the jump at each end of the pulse:
    // (1/steps) * p0 R / (2 r).
    ks::Phantom phantom{{sphere}};
    const int steps = 4000;
    const double jump = sphere.p0 * sphere.radius / (2.0 * r);
    const double arrival = r / kC * kFs;
    const int halfWidth = static_cast<int>(sphere.radius / kC * kFs) + 3;
    for (int k = static_cast<int>(arrival) - halfWidth; k <= static_cast<int>(arrival) + halfWidth; ++k) {
        double sum = 0.0;
        for (int s = 0; s < steps; ++s) {
            const double t = (k - 0.5 + (s + 0.5) / steps) / kFs;
            sum += phantom.PressureAt(0.04, 0.0, 0.0, t, kC);
        }
        EXPECT_NEAR(p[k], sum / steps, 2.0 * jump / steps + 1e-12) << k;
    }
}

TEST_P(NWave, HasNoNetArea) {
    // The N-wave is odd about r/c; the interval means keep its integral, which is zero.
    double sum = 0.0, peak = 0.0;
    for (double v : p) {
        sum += v;
        peak = std::max(peak, std::abs(v));
    }
    EXPECT_NEAR(sum, 0.0, 1e-12 * peak * 2030);
}

const NWaveCase kNWaveCases[] = {
    {"SmallSphereAtCentre", 0.0, 0.0, 0.25e-3},
    {"HalfMillimetreOffCentre", 0.0031, -0.0047, 0.5e-3},
    {"LargeSphere", -0.006, 0.002, 2e-3},
    {"NearTheSensor", 0.03, 0.0011, 1e-3},
};
INSTANTIATE_TEST_SUITE_P(Spheres, NWave, ::testing::ValuesIn(kNWaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NWaveShape, IsAntisymmetricAboutTheArrival) {
    // r/c = 1000 samples exactly, so sample 1000 + j mirrors sample 1000 - j with opposite sign.
    ks::Sphere s{0.0025, 0.0, 0.0, 0.6e-3, 1.0};
    std::vector<double> p(2030, 0.0);
    ks::AddSpherePressure(s, 0.04, 0.0, 0.0, kFs, kC, p.data(), 2030);
    const double peak = MaxAbs(p);
    ASSERT_GT(peak, 0.0);
    for (int j = 0; j <= 30; ++j) EXPECT_NEAR(p[1000 + j], -p[1000 - j], 1e-9 * peak) << j;
}

TEST(NWaveShape, PeakIsHalfThePressureScaledByRadiusOverDistance) {
    // Just after the front arrives, p = p0 (r - c t) / (2 r) is close to p0 R / (2 r).
    ks::Phantom phantom{{{0.0, 0.0, 0.0, 1e-3, 3.0}}};
    const double t = (0.04 - 1e-3 + 1e-9) / kC;
    EXPECT_NEAR(phantom.PressureAt(0.04, 0.0, 0.0, t, kC), 3.0 * 1e-3 / (2.0 * 0.04), 1e-6);
    EXPECT_EQ(phantom.PressureAt(0.04, 0.0, 0.0, (0.04 - 1.01e-3) / kC, kC), 0.0);
}

TEST(NWaveShape, SensorInsideASphereIsRefused) {
    ks::Sphere s{0.0395, 0.0, 0.0, 1e-3, 1.0};
    std::vector<double> p(2030, 0.0);
    EXPECT_THROW(ks::AddSpherePressure(s, 0.04, 0.0, 0.0, kFs, kC, p.data(), 2030), std::invalid_argument);
    ks::OaSimulator sim;
    EXPECT_THROW(sim.Pressure(ks::Phantom{{s}}), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Linearity of the whole chain up to the noise-free signal.

TEST(Linearity, PressureAndSignalScaleWithP0AndAdd) {
    ks::OaSimulator sim;
    const ks::Sphere a{0.003, 0.001, 0.0, 0.5e-3, 1.0}, b{-0.004, 0.005, 0.0, 1.5e-3, 0.7};
    ks::Sphere a35 = a;
    a35.p0 = 3.5;
    const std::vector<double> pa = sim.Signal({{a}}), pa35 = sim.Signal({{a35}}), pb = sim.Signal({{b}}),
                              pab = sim.Signal({{a, b}});
    const double scale = MaxAbs(pab);
    ASSERT_GT(scale, 0.0);
    for (size_t i = 0; i < pa.size(); ++i) {
        ASSERT_NEAR(pa35[i], 3.5 * pa[i], 1e-12 * scale) << i;
        ASSERT_NEAR(pab[i], pa[i] + pb[i], 1e-12 * scale) << i;
    }
}

// ---------------------------------------------------------------------------------------------
// The transform and the convolution with the sensor response.

TEST(FftTransform, MatchesTheDirectSumAndInverts) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int size : {2, 8, 64, 512}) {
        std::vector<std::complex<double>> x(size), X;
        for (auto& v : x) v = {u(random), u(random)};
        X = x;
        ks::Fft fft(size);
        fft.Forward(X.data());
        for (int k = 0; k < size; k += std::max(1, size / 16)) {
            std::complex<double> direct = 0.0;
            for (int j = 0; j < size; ++j) direct += x[j] * std::polar(1.0, -2.0 * M_PI * j * k / size);
            EXPECT_LT(std::abs(X[k] - direct), 1e-12 * size) << size << " bin " << k;
        }
        fft.Inverse(X.data());
        for (int j = 0; j < size; ++j) EXPECT_LT(std::abs(X[j] - x[j]), 1e-13 * size) << size;
    }
    EXPECT_THROW(ks::Fft(12), std::invalid_argument);
}

std::vector<double> DirectCentredConvolution(const std::vector<double>& in, const std::vector<double>& h,
                                             int origin) {
    const int n = static_cast<int>(in.size()), m = static_cast<int>(h.size());
    std::vector<double> out(n, 0.0);
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j) {
            const int i = k - j + origin;
            if (i >= 0 && i < m) out[k] += in[j] * h[i];
        }
    return out;
}

struct ConvolutionCase {
    const char* name;
    int length, impulseLength, origin;
};

void PrintTo(const ConvolutionCase& c, std::ostream* os) { *os << c.name; }

class Convolution : public ::testing::TestWithParam<ConvolutionCase> {};

TEST_P(Convolution, EqualsTheDirectSum) {
    const ConvolutionCase& c = GetParam();
    std::mt19937 random(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> in(c.length), h(c.impulseLength), out(c.length);
    for (double& v : in) v = u(random);
    for (double& v : h) v = u(random);
    ks::CentredConvolver conv(h, c.origin, c.length);
    conv.Apply(in.data(), out.data());
    const std::vector<double> ref = DirectCentredConvolution(in, h, c.origin);
    // Double-precision FFT round-off: a few ulps times log2(size) times the sum of |terms|.
    for (int k = 0; k < c.length; ++k) EXPECT_NEAR(out[k], ref[k], 1e-12 * c.impulseLength) << k;
}

const ConvolutionCase kConvolutionCases[] = {
    {"OriginFirst", 50, 37, 0},          {"OriginInside", 50, 37, 11},   {"OriginLast", 50, 37, 36},
    {"ImpulseLongerThanSignal", 30, 80, 40}, {"SingleTap", 17, 1, 0}, {"LibraryShape", 64, 64, 32},
};
INSTANTIATE_TEST_SUITE_P(Shapes, Convolution, ::testing::ValuesIn(kConvolutionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SensorSignal, IsThePressureConvolvedWithTheCentredImpulse) {
    // Full size against the O(n^2) sum for three channels of a simulated recording.
    ks::OaSimulator sim;
    const ks::Phantom phantom{{{0.004, -0.002, 0.0, 0.5e-3, 1.0}, {-0.006, 0.001, 0.0, 1e-3, 0.5}}};
    const std::vector<double> p = sim.Pressure(phantom), s = sim.Signal(phantom);
    const double scale = MaxAbs(s);
    for (int channel : {0, 77, 255}) {
        const std::vector<double> column(p.begin() + channel * 2030, p.begin() + (channel + 1) * 2030);
        const std::vector<double> ref = DirectCentredConvolution(column, sim.Impulse(), ks::kImpulseOrigin);
        for (int k = 0; k < 2030; ++k) ASSERT_NEAR(s[channel * 2030 + k], ref[k], 1e-10 * scale) << channel << " " << k;
    }
}

TEST(SensorSignal, EveryChannelOfAnOddCountIsConvolved) {
    // Channels are filtered two at a time; the last of an odd count goes alone.
    ks::RingArray ring;
    ring.sensors = 7;
    ks::OaSimulator sim(ring);
    const ks::Phantom phantom{{{0.001, -0.002, 0.0, 0.7e-3, 1.0}}};
    const std::vector<double> p = sim.Pressure(phantom), s = sim.Signal(phantom);
    ASSERT_EQ(s.size(), 7u * 2030u);
    const double scale = MaxAbs(s);
    for (int channel = 0; channel < 7; ++channel) {
        const std::vector<double> column(p.begin() + channel * 2030, p.begin() + (channel + 1) * 2030);
        const std::vector<double> ref = DirectCentredConvolution(column, sim.Impulse(), ks::kImpulseOrigin);
        for (int k = 0; k < 2030; ++k) ASSERT_NEAR(s[channel * 2030 + k], ref[k], 1e-10 * scale) << channel << " " << k;
    }
}

TEST(SensorSignal, DividingByTheRotatedImpulseSpectrumRestoresThePressureWithoutDelay) {
    // What the deconvolution relies on: with the impulse rotated so that sample 1015 comes first
    // (its earlier samples wrapped to the end of the 4096-point grid), spectrum division returns
    // the in-band pressure in place.
    ks::OaSimulator sim;
    const ks::Phantom phantom{{{0.002, 0.003, 0.0, 0.8e-3, 1.0}}};
    const std::vector<double> p = sim.Pressure(phantom), s = sim.Signal(phantom);
    const std::vector<double>& h = sim.Impulse();
    ks::Fft fft(4096);
    std::vector<std::complex<double>> H(4096, 0.0), S(4096, 0.0), P(4096, 0.0);
    for (int i = 0; i < 2030; ++i) H[(i - 1015 + 4096) % 4096] = h[i];
    const int channel = 40;
    for (int k = 0; k < 2030; ++k) {
        S[k] = s[channel * 2030 + k];
        P[k] = p[channel * 2030 + k];
    }
    fft.Forward(H.data());
    fft.Forward(S.data());
    fft.Forward(P.data());
    double peakH = 0.0;
    for (const auto& v : H) peakH = std::max(peakH, std::abs(v));
    for (int k = 0; k < 4096; ++k) {
        const bool inBand = std::abs(H[k]) > 0.05 * peakH;
        S[k] = inBand ? S[k] / H[k] : 0.0;
        P[k] = inBand ? P[k] : 0.0;
    }
    fft.Inverse(S.data());
    fft.Inverse(P.data());
    double worst = 0.0, peak = 0.0;
    for (int k = 0; k < 4096; ++k) {
        worst = std::max(worst, std::abs(S[k] - P[k]));
        peak = std::max(peak, std::abs(P[k]));
    }
    ASSERT_GT(peak, 0.0);
    EXPECT_LT(worst, 1e-8 * peak) << "the recorded signal is the linear convolution, complete in 2030 samples";
}

TEST(SensorSignal, IsAlignedWithThePressure) {
    // The zero-phase response adds no delay: the cross-correlation of signal and pressure peaks at
    // lag 0.
    ks::OaSimulator sim;
    const ks::Phantom phantom{{{-0.001, 0.004, 0.0, 0.5e-3, 1.0}}};
    const std::vector<double> p = sim.Pressure(phantom), s = sim.Signal(phantom);
    int bestLag = 99;
    double best = -INFINITY;
    for (int lag = -20; lag <= 20; ++lag) {
        double sum = 0.0;
        for (int k = 30; k < 2000; ++k) sum += s[k] * p[k + lag];
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    EXPECT_EQ(bestLag, 0);
}

// ---------------------------------------------------------------------------------------------
// The impulse response design.

std::complex<double> DirectResponse(const std::vector<double>& h, double f) {
    std::complex<double> sum = 0.0;
    for (int n = 0; n < static_cast<int>(h.size()); ++n) sum += h[n] * std::polar(1.0, -2.0 * M_PI * f * (n - 1015) / kFs);
    return sum;
}

TEST(SensorImpulseDesign, IsACentredPulseWithTheDesignedBand) {
    const std::vector<double> h = ks::SensorImpulse();
    ASSERT_EQ(h.size(), 2030u);
    EXPECT_EQ(std::max_element(h.begin(), h.end()) - h.begin(), 1015);
    for (int m = 1; m < 1015; ++m) ASSERT_DOUBLE_EQ(h[1015 + m], h[1015 - m]) << "zero phase";
    // Unit gain at 5 MHz, half amplitude at the band edges 5 (1 -+ 0.4) MHz, and real (zero
    // phase about the origin).  The edges of the sampled Gaussians match the continuous design to
    // well under 1 %.
    EXPECT_NEAR(std::abs(DirectResponse(h, 5e6)), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(DirectResponse(h, 3e6)), 0.5, 0.005);
    EXPECT_NEAR(std::abs(DirectResponse(h, 7e6)), 0.5, 0.005);
    EXPECT_LT(std::abs(DirectResponse(h, 4e6).imag()), 1e-9);
    // The tails are negligible: the pulse fits in +-40 samples.
    for (int m = 40; m < 1015; ++m) ASSERT_LT(std::abs(h[1015 + m]), 1e-12) << m;
    EXPECT_THROW(ks::SensorImpulse({5e6, 0.8, 40e6, 2030, 2030}), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Digitisation.

const ks::Phantom kTwoSpheres{{{0.003, -0.002, 0.0, 0.5e-3, 1.0}, {-0.005, 0.004, 0.0, 1.5e-3, 0.6}}};

TEST(Digitisation, RoundsTheScaledSignalOntoTheChannelOffset) {
    ks::OaSimulator sim;
    ks::RecordingOptions o;
    o.countsPerUnit = 20000.0;
    o.snrDb = INFINITY;
    const ks::Recording rec = sim.Record(kTwoSpheres, o);
    const std::vector<double> s = sim.Signal(kTwoSpheres);
    ASSERT_EQ(rec.raw.size(), 256u * 2030u);
    EXPECT_EQ(rec.countsPerUnit, 20000.0);
    EXPECT_EQ(rec.noiseSigma, 0.0);
    EXPECT_EQ(rec.clipped, 0);
    for (int c = 0; c < 256; ++c) {
        EXPECT_GE(rec.channelOffset[c], 32768.0 - 200.0);
        EXPECT_LE(rec.channelOffset[c], 32768.0 + 200.0);
        for (int k = 0; k < 2030; ++k) {
            const size_t i = static_cast<size_t>(c) * 2030 + k;
            ASSERT_LE(std::abs(rec.raw[i] - (rec.channelOffset[c] + 20000.0 * s[i])), 0.5) << c << " " << k;
        }
        // Before any wave arrives the channel reads its own offset.
        ASSERT_EQ(rec.raw[static_cast<size_t>(c) * 2030 + 100], std::round(rec.channelOffset[c])) << c;
    }
    // The offsets differ between channels, spread uniformly over +-200 (std 200 / sqrt 3 = 115).
    double mean = 0.0, var = 0.0;
    for (double v : rec.channelOffset) mean += v / 256.0;
    for (double v : rec.channelOffset) var += (v - mean) * (v - mean) / 256.0;
    EXPECT_NEAR(std::sqrt(var), 115.5, 20.0);
}

TEST(Digitisation, AutomaticGainPutsThePeakAtTheRequestedCounts) {
    ks::OaSimulator sim;
    ks::RecordingOptions o;
    o.snrDb = INFINITY;
    o.offsetSpread = 0.0;
    o.peakCounts = 12000.0;
    const ks::Recording rec = sim.Record(kTwoSpheres, o);
    int peak = 0;
    for (uint16_t v : rec.raw) peak = std::max(peak, std::abs(static_cast<int>(v) - 32768));
    EXPECT_NEAR(peak, 12000, 1);
    // A phantom without spheres records the bare offset.
    const ks::Recording silent = sim.Record(ks::Phantom{}, o);
    EXPECT_TRUE(std::all_of(silent.raw.begin(), silent.raw.end(), [](uint16_t v) { return v == 32768; }));
}

TEST(Digitisation, ClampsAtTheEndsOfTheRangeInsteadOfWrapping) {
    ks::OaSimulator sim;
    ks::RecordingOptions o;
    o.snrDb = INFINITY;
    o.offsetSpread = 0.0;
    o.countsPerUnit = 1e8;  // about 6 * 10^5 counts at the peak, far beyond 16 bits
    const ks::Recording rec = sim.Record(kTwoSpheres, o);
    const std::vector<double> s = sim.Signal(kTwoSpheres);
    long expectedClipped = 0;
    bool sawLow = false, sawHigh = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const double v = 32768.0 + 1e8 * s[i];
        if (v > 65535.5) {
            ASSERT_EQ(rec.raw[i], 65535) << i;
            sawHigh = true;
            ++expectedClipped;
        } else if (v < -0.5) {
            ASSERT_EQ(rec.raw[i], 0) << i;
            sawLow = true;
            ++expectedClipped;
        }
    }
    EXPECT_TRUE(sawLow && sawHigh);
    EXPECT_EQ(rec.clipped, expectedClipped);
}

TEST(Digitisation, NoiseHasTheRequestedLevelAndIsReproducible) {
    ks::OaSimulator sim;
    ks::RecordingOptions o;
    o.peakCounts = 8000.0;
    o.snrDb = 20.0;  // sigma = 8000 / 10 = 800 counts
    o.seed = 42;
    const ks::Recording a = sim.Record(kTwoSpheres, o);
    EXPECT_NEAR(a.noiseSigma, 800.0, 1e-9);
    // Samples 0 ... 499 carry no wave: offset plus noise only.  256 * 500 samples estimate sigma
    // to 0.2 % (1 / sqrt(2 N)); rounding adds 1/12 count^2, nothing at this level.
    double sum = 0.0, sumSq = 0.0;
    long within = 0, count = 0;
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 500; ++k) {
            const double e = a.raw[static_cast<size_t>(c) * 2030 + k] - a.channelOffset[c];
            sum += e;
            sumSq += e * e;
            within += std::abs(e) <= 800.0;
            ++count;
        }
    EXPECT_NEAR(sum / count, 0.0, 10.0);
    EXPECT_NEAR(std::sqrt(sumSq / count), 800.0, 8.0);
    EXPECT_NEAR(static_cast<double>(within) / count, 0.6827, 0.005) << "Gaussian: 68.27 % within one sigma";

    const ks::Recording again = sim.Record(kTwoSpheres, o);
    EXPECT_EQ(a.raw, again.raw);
    EXPECT_EQ(a.channelOffset, again.channelOffset);
    o.seed = 43;
    const ks::Recording other = sim.Record(kTwoSpheres, o);
    EXPECT_NE(a.raw, other.raw);
}

TEST(Digitisation, DoesNotDependOnTheThreadCount) {
    ks::OaSimulator sim;
    ks::RecordingOptions o;
    o.noiseSigma = 5.0;
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const ks::Recording one = sim.Record(kTwoSpheres, o);
    omp_set_num_threads(4);
    const ks::Recording four = sim.Record(kTwoSpheres, o);
    omp_set_num_threads(threads);
    EXPECT_EQ(one.raw, four.raw);
    EXPECT_EQ(one.signal, four.signal);
}

// ---------------------------------------------------------------------------------------------
// Geometry.

TEST(Geometry, SensorsAreEvenlySpacedOnTheCircleFromAngleZero) {
    const ks::RingArray ring;
    const std::vector<float> rows = ring.SensorRows();
    ASSERT_EQ(rows.size(), 3u * 256u);
    EXPECT_FLOAT_EQ(rows[0], 0.04f);
    EXPECT_FLOAT_EQ(rows[256], 0.0f);
    for (int i = 0; i < 256; ++i) {
        const double x = rows[i], y = rows[256 + i];
        EXPECT_NEAR(std::hypot(x, y), 0.04, 1e-8) << i;  // float32 rounding of 0.04-sized values
        double angle = std::atan2(y, x);
        if (angle < -1e-9) angle += 2.0 * M_PI;
        EXPECT_NEAR(angle, 2.0 * M_PI * i / 256.0, 1e-6) << i;
        EXPECT_EQ(rows[512 + i], 0.0f) << i;
    }
    const std::vector<float> plane = ring.SensorRows(2);
    ASSERT_EQ(plane.size(), 512u);
    EXPECT_TRUE(std::equal(plane.begin(), plane.end(), rows.begin()));
    EXPECT_THROW(ring.SensorRows(4), std::invalid_argument);
}

TEST(Geometry, EachChannelHearsTheSphereAtItsOwnDistance) {
    ks::OaSimulator sim;
    const ks::Sphere s{0.006, -0.009, 0.0, 0.5e-3, 1.0};
    const std::vector<double> p = sim.Pressure({{s}});
    const std::vector<float> rows = sim.Array().SensorRows();
    for (int c = 0; c < 256; c += 17) {
        const double arrival = std::hypot(rows[c] - s.x, rows[256 + c] - s.y) / kC * kFs;
        const double* col = p.data() + c * 2030;
        const int k = static_cast<int>(std::floor(arrival));
        ASSERT_GE(col[k], 0.0);
        ASSERT_LE(col[k + 1], 0.0);
        // float32 sensor coordinates shift the arrival by at most ~1e-9 m, i.e. 3e-5 samples.
        EXPECT_NEAR(k + col[k] / (col[k] - col[k + 1]), arrival, 1e-3) << c;
    }
}

// ---------------------------------------------------------------------------------------------
// Files.

std::vector<float> Ramp(int rows, int cols) {
    std::vector<float> image(static_cast<size_t>(rows) * cols);
    for (int col = 0; col < cols; ++col)
        for (int row = 0; row < rows; ++row) image[row + static_cast<size_t>(rows) * col] = 10.0f * row + col;
    return image;
}

TEST(NpyFile, HeaderAndDataReadBack) {
    testsupport::ScratchDir dir;
    const std::string path = dir.File("image.npy");
    const std::vector<float> image = Ramp(3, 5);
    ks::WriteNpy(path, image.data(), 3, 5);

    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    const size_t headerLength = static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
    EXPECT_EQ((10 + headerLength) % 64, 0u) << "data start aligned";
    const std::string header = bytes.substr(10, headerLength);
    EXPECT_EQ(header.back(), '\n');
    EXPECT_NE(header.find("'descr': '<f4'"), std::string::npos) << header;
    EXPECT_NE(header.find("'fortran_order': False"), std::string::npos) << header;
    EXPECT_NE(header.find("'shape': (3, 5)"), std::string::npos) << header;
    ASSERT_EQ(bytes.size(), 10 + headerLength + 15 * 4);
    std::vector<float> data(15);
    std::memcpy(data.data(), bytes.data() + 10 + headerLength, 60);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 5; ++col) EXPECT_EQ(data[row * 5 + col], 10.0f * row + col) << row << "," << col;

    // NumPy's own reader, where it is installed.
    const std::string command = testsupport::PythonCommand() + " -c \"import sys, numpy as np; a = np.load(sys.argv[1]); "
                                "print(a.dtype, a.shape, a.flags['C_CONTIGUOUS'], float(a[2, 4]), float(a[1, 0]))\" '" +
                                path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {0};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = pclose(pipe);
    if (!got || status != 0) GTEST_SKIP() << "NumPy not available";
    EXPECT_STREQ(line, "float32 (3, 5) True 24.0 10.0\n");
}

struct DecodedPng {
    int width = 0, height = 0, bitDepth = 0, colorType = -1;
    std::vector<std::vector<uint8_t>> rows;  // top row first
};

// libpng's reader, kept apart from the file handling so that its longjmp skips nothing.
bool ReadPng(FILE* file, DecodedPng& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    out.bitDepth = png_get_bit_depth(png, info);
    out.colorType = png_get_color_type(png, info);
    out.rows.assign(out.height, std::vector<uint8_t>(png_get_rowbytes(png, info)));
    std::vector<png_bytep> pointers(out.height);
    for (int r = 0; r < out.height; ++r) pointers[r] = out.rows[r].data();
    png_read_image(png, pointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

DecodedPng DecodePng(const std::string& path) {
    DecodedPng out;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return out;
    const bool ok = ReadPng(file, out);
    std::fclose(file);
    return ok ? out : DecodedPng{};
}

TEST(PngFile, DecodesWithRowZeroAtTheTop) {
    testsupport::ScratchDir dir;
    const std::string path = dir.File("image.png");
    const std::vector<float> image = Ramp(4, 6);  // values 0 ... 35
    ks::WritePng(path, image.data(), 4, 6);
    const DecodedPng png = DecodePng(path);
    ASSERT_EQ(png.width, 6);
    ASSERT_EQ(png.height, 4);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_GRAY);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 6; ++col)
            EXPECT_EQ(png.rows[row][col], std::lround(255.0 * (10.0 * row + col) / 35.0)) << row << "," << col;
}

TEST(PngFile, FixedWindowClampsAndDegenerateImagesAreBlack) {
    testsupport::ScratchDir dir;
    const std::vector<float> image = Ramp(4, 6);
    ks::WritePng(dir.File("w.png"), image.data(), 4, 6, ks::DisplayWindow::Fixed(10.0, 20.0));
    const DecodedPng w = DecodePng(dir.File("w.png"));
    ASSERT_EQ(w.height, 4);
    EXPECT_EQ(w.rows[0][5], 0);     // 5, below the window
    EXPECT_EQ(w.rows[1][0], 0);     // 10, its low end
    EXPECT_EQ(w.rows[1][5], 128);   // 15: round(127.5)
    EXPECT_EQ(w.rows[2][0], 255);   // 20
    EXPECT_EQ(w.rows[3][5], 255);   // 35, above

    std::vector<float> flat(12, 3.0f);
    flat[5] = NAN;
    ks::WritePng(dir.File("flat.png"), flat.data(), 3, 4);
    const DecodedPng f = DecodePng(dir.File("flat.png"));
    ASSERT_EQ(f.height, 3);
    for (const auto& row : f.rows) EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](uint8_t v) { return v == 0; }));

    EXPECT_THROW(ks::WritePng(dir.File("x.png"), image.data(), 4, 6, ks::DisplayWindow::Fixed(2.0, 1.0)),
                 std::invalid_argument);
    EXPECT_THROW(ks::WritePng(dir.File("no/such/dir.png"), image.data(), 4, 6), std::runtime_error);
    EXPECT_THROW(ks::WriteNpy(dir.File("no/such/dir.npy"), image.data(), 4, 6), std::runtime_error);
}

// ---------------------------------------------------------------------------------------------
// The image-quality measure on drawn images with known answers.

struct DrawnSphere {
    double row, col, radius;  // pixels
    bool hollow;              // only the rim, as a band-limited reconstruction shows a large sphere
};

// A disc of height 1 with an edge blurred by a Gaussian of edgeSigma pixels, a negative ring just
// outside it (the side-lobe of a band-limited reconstruction), optionally only a rim.
void Draw(std::vector<float>& image, int n, const DrawnSphere& s) {
    const double edgeSigma = 0.8, lobeDepth = 0.35, lobeWidth = 1.2;
    for (int col = 0; col < n; ++col)
        for (int row = 0; row < n; ++row) {
            const double d = std::hypot(row - s.row, col - s.col);
            double v = 0.5 * std::erfc((d - s.radius) / (std::sqrt(2.0) * edgeSigma));
            if (s.hollow) v *= 0.15 + 0.85 * std::exp(-std::pow((d - s.radius + 1.5) / 2.0, 2));
            v -= lobeDepth * std::exp(-0.5 * std::pow((d - s.radius - 2.0) / lobeWidth, 2));
            image[row + static_cast<size_t>(n) * col] += static_cast<float>(v);
        }
}

struct QualityCase {
    const char* name;
    std::vector<DrawnSphere> drawn;
    int missing;  // spheres added to the phantom without being drawn
    double noise;
    double artefact = 0.0;  // height of a small bump drawn where each missing sphere is
};

void PrintTo(const QualityCase& c, std::ostream* os) { *os << c.name; }

class Quality : public ::testing::TestWithParam<QualityCase> {};

TEST_P(Quality, FindsDrawnSpheresAndReportsMissingOnes) {
    const QualityCase& c = GetParam();
    const int n = 200;
    const double dx = 0.04 / 199;
    const ks::ImageGrid grid = ks::ImageGrid::Library(n, dx);
    std::vector<float> image(n * n, 0.0f);
    ks::Phantom phantom;
    for (const DrawnSphere& s : c.drawn) {
        Draw(image, n, s);
        phantom.spheres.push_back({grid.X(s.col), grid.Y(s.row), 0.0, s.radius * dx, 1.0});
    }
    for (int m = 0; m < c.missing; ++m) {
        const double row = 150.6, col = 40.3 + 30 * m;
        phantom.spheres.push_back({grid.X(col), grid.Y(row), 0.0, 5 * dx, 1.0});
        for (int pc = 0; pc < n; ++pc)
            for (int pr = 0; pr < n; ++pr)
                image[pr + n * pc] += static_cast<float>(
                    c.artefact * std::exp(-0.125 * (std::pow(pr - row, 2) + std::pow(pc - col, 2))));
    }
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (float& v : image) v += static_cast<float>(c.noise * noise(random));

    const ks::ImageQualityReport report = ks::MeasureImageQuality(image.data(), grid, phantom);
    ASSERT_EQ(report.spheres.size(), phantom.spheres.size());
    for (size_t s = 0; s < c.drawn.size(); ++s) {
        const ks::SphereQuality& q = report.spheres[s];
        ASSERT_TRUE(q.found) << "sphere " << s;
        EXPECT_NEAR(q.trueRow, c.drawn[s].row, 1e-9);
        EXPECT_NEAR(q.trueCol, c.drawn[s].col, 1e-9);
        EXPECT_NEAR(q.trueRadiusPx, c.drawn[s].radius, 1e-9);
        EXPECT_LT(q.centreErrorPx, 0.5) << "sphere " << s;
        EXPECT_LT(std::abs(q.radiusErrorPx), 1.0) << "sphere " << s << " radius " << q.radiusPx;
        EXPECT_NEAR(q.x, grid.X(q.col), 1e-15);
    }
    for (size_t s = c.drawn.size(); s < phantom.spheres.size(); ++s)
        EXPECT_FALSE(report.spheres[s].found) << "sphere " << s << " was never drawn";
    EXPECT_EQ(report.found, static_cast<int>(c.drawn.size()));
    EXPECT_NEAR(report.backgroundMean, 0.0, 0.01);
    if (c.noise > 0.0) {
        // The background is noise alone (side-lobes excluded), and the contrast is the mean inside
        // over it.
        EXPECT_NEAR(report.backgroundStd, c.noise, 0.05 * c.noise);
        EXPECT_NEAR(report.contrast, (report.meanInside - report.backgroundMean) / report.backgroundStd, 1e-9);
        EXPECT_GT(report.contrast, 0.3 / c.noise);
    }
}

const QualityCase kQualityCases[] = {
    {"OneSmallSphere", {{100.3, 99.6, 2.5, false}}, 0, 0.0},
    {"SeveralSizesClean", {{60.2, 70.7, 4.0, false}, {120.5, 130.1, 8.0, false}, {90.8, 150.4, 3.0, false}}, 0, 0.0},
    {"SeveralSizesNoisy", {{60.2, 70.7, 4.0, false}, {120.5, 130.1, 8.0, false}, {90.8, 150.4, 3.0, false}}, 0, 0.05},
    {"LargeRimOnly", {{100.4, 95.2, 15.0, true}, {40.7, 40.1, 6.0, false}}, 0, 0.03},
    {"NeighboursCloseTogether", {{100.2, 90.3, 5.0, false}, {100.6, 103.3, 5.0, false}}, 0, 0.03},
    {"SmallBesideLarge", {{100.3, 80.2, 12.0, false}, {100.1, 97.6, 3.0, false}}, 0, 0.03},
    {"MissingSphere", {{80.1, 80.9, 5.0, false}, {120.6, 60.2, 3.5, false}}, 1, 0.05},
    {"MissingSphereClean", {{80.1, 80.9, 5.0, false}}, 2, 0.0},
    {"LowContrast", {{60.2, 70.7, 4.0, false}, {120.5, 130.1, 8.0, false}, {90.8, 150.4, 3.0, false}, {100.4, 95.2, 15.0, true}}, 0, 0.20},
    {"FaintArtefactIsNoSphere", {{80.1, 80.9, 5.0, false}}, 1, 0.0, 0.02},
};
INSTANTIATE_TEST_SUITE_P(Images, Quality, ::testing::ValuesIn(kQualityCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QualityGrid, LibraryGridIsOffsetByOneAndAHalfPixels) {
    const ks::ImageGrid g = ks::ImageGrid::Library(100, 0.001);
    EXPECT_DOUBLE_EQ(g.half, 51.5);
    EXPECT_DOUBLE_EQ(g.X(0), -0.0515);
    EXPECT_DOUBLE_EQ(g.X(99), 0.0475);
    EXPECT_DOUBLE_EQ(g.Y(0), 0.0515);
    EXPECT_DOUBLE_EQ(g.Row(g.Y(17.25)), 17.25);
    EXPECT_DOUBLE_EQ(ks::ImageGrid::Library(201, 1.0).half, 101.5);
    std::vector<float> image(9, 0.0f);
    EXPECT_THROW(ks::MeasureImageQuality(image.data(), ks::ImageGrid::Library(3, 0.0), {}), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// The simulator and the measure together: an independent delay-and-sum of the simulated pressure
// shows the spheres where the phantom puts them.

TEST(EndToEnd, DelayAndSumOfSimulatedPressureShowsThePhantom) {
    ks::OaSimulator sim;
    const ks::Phantom phantom{{{0.004, 0.002, 0.0, 1e-3, 1.0}, {-0.006, -0.005, 0.0, 2e-3, 1.0}, {0.0, 0.0, 0.0, 0.8e-3, 1.0}}};
    const std::vector<double> p = sim.Pressure(phantom);
    // Back-projecting b(t) = -t dp/dt makes each sphere a uniform disc of height about p0/2: on
    // the pulse b = t c p0 / (2 r), with t close to r / c.
    std::vector<double> b(p.size(), 0.0);
    for (int c = 0; c < 256; ++c)
        for (int k = 1; k + 1 < 2030; ++k) b[c * 2030 + k] = -k * (p[c * 2030 + k + 1] - p[c * 2030 + k - 1]) / 2.0;
    // The grid of the library's CPU back-projection, written out here rather than taken from
    // ImageGrid: x = (col - 101.5) pitch, y = (101.5 - row) pitch, pitch = 0.04 / 199.
    const int n = 200;
    const double pitch = 0.04 / 199, half = 101.5;
    std::vector<float> image(n * n, 0.0f);
#pragma omp parallel for schedule(static)
    for (int col = 0; col < n; ++col)
        for (int row = 0; row < n; ++row) {
            const double x = (col - half) * pitch, y = (half - row) * pitch;
            double sum = 0.0;
            for (int c = 0; c < 256; ++c) {
                const double pos = std::hypot(sim.Array().X(c) - x, sim.Array().Y(c) - y) / kC * kFs;
                const int k = static_cast<int>(pos);
                const double f = pos - k;
                sum += (1.0 - f) * b[c * 2030 + k] + f * b[c * 2030 + k + 1];
            }
            image[row + n * col] = static_cast<float>(sum / 256.0);
        }
    const ks::ImageQualityReport report = ks::MeasureImageQuality(image.data(), ks::ImageGrid::Library(n, pitch), phantom);
    for (size_t s = 0; s < phantom.spheres.size(); ++s) {
        const ks::SphereQuality& q = report.spheres[s];
        ASSERT_TRUE(q.found) << s;
        EXPECT_LT(q.centreErrorPx, 0.5) << s;
        EXPECT_LT(std::abs(q.radiusErrorPx), 1.0) << s;
        EXPECT_NEAR(q.meanInside, 0.5, 0.1) << s;
    }
}

}  // namespace
