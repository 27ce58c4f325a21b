// Positions through the raw-to-image pipeline: a point source recorded through a sensor whose
// impulse response does not peak at the centre of its 2030 samples comes back where it is, with
// the response deconvolved and without (band limits only), on a full ring and on the lower half
// of it (where any error in time moves the point instead of blurring it evenly), at two image
// sides.  The recording is the simulator's: a short Gaussian pressure pulse at each sensor's
// arrival time, convolved with the response about its peak (the response's peak is the arrival),
// digitised; the truth is the source position on the library's pixel grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "CentredConvolver.h"
#include "ImageQuality.h"
#include "RingArray.h"
#include "SensorImpulse.h"
#include "TestSupport.h"
#include "korvexctcl.h"

namespace ks = korvexsim;

namespace {

struct PositionCase {
    const char* label;
    int n;
    bool deconvolve;
    int peakOffset;  // the response peaks this many samples after its centre (sample 1015)
    bool halfRing;   // only the sensors of the lower half (y < 0)
    double x, y;     // the source, metres
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.label; }

// The pressure pulse: a Gaussian of 1.5 samples' standard deviation at the arrival time.
constexpr double kPulseSigma = 1.5;

struct Recording {
    std::vector<uint16_t> raw;
    std::vector<float> sensors;  // x row, y row
    int channels = 0;
};

Recording Record(const ks::RingArray& array, const std::vector<double>& impulse, int peak, const PositionCase& c) {
    const ks::CentredConvolver sensor(impulse, peak, array.samples);
    Recording r;
    std::vector<int> used;
    for (int i = 0; i < array.sensors; ++i)
        if (!c.halfRing || array.Y(i) < 0) used.push_back(i);
    r.channels = static_cast<int>(used.size());
    r.raw.resize(static_cast<size_t>(r.channels) * array.samples);
    r.sensors.resize(2 * static_cast<size_t>(r.channels));
    std::vector<double> pressure(array.samples), signal(array.samples);
    for (int j = 0; j < r.channels; ++j) {
        const int i = used[j];
        r.sensors[j] = static_cast<float>(array.X(i));
        r.sensors[r.channels + j] = static_cast<float>(array.Y(i));
        const double arrival = std::hypot(array.X(i) - c.x, array.Y(i) - c.y) / array.c * array.fs;
        for (int k = 0; k < array.samples; ++k)
            pressure[k] = std::exp(-0.5 * (k - arrival) * (k - arrival) / (kPulseSigma * kPulseSigma));
        sensor.Apply(pressure.data(), signal.data());
        for (int k = 0; k < array.samples; ++k)
            r.raw[static_cast<size_t>(j) * array.samples + k] =
                static_cast<uint16_t>(std::lround(32768.0 + 8000.0 * signal[k]));
    }
    return r;
}

// The largest pixel near (row, col), refined by a parabola through it and its neighbours on each
// axis.
void Peak(const std::vector<float>& image, int n, double row, double col, double& peakRow, double& peakCol) {
    const int reach = 8;
    int br = 1, bc = 1;
    float best = -INFINITY;
    for (int cc = std::max(1, static_cast<int>(col) - reach); cc <= std::min(n - 2, static_cast<int>(col) + reach); ++cc)
        for (int rr = std::max(1, static_cast<int>(row) - reach); rr <= std::min(n - 2, static_cast<int>(row) + reach);
             ++rr)
            if (image[rr + static_cast<size_t>(n) * cc] > best) {
                best = image[rr + static_cast<size_t>(n) * cc];
                br = rr;
                bc = cc;
            }
    const auto at = [&](int rr, int cc) { return static_cast<double>(image[rr + static_cast<size_t>(n) * cc]); };
    const auto vertex = [](double a, double b, double c) {
        const double curvature = a - 2 * b + c;
        return curvature < 0 ? 0.5 * (a - c) / curvature : 0.0;
    };
    peakRow = br + vertex(at(br - 1, bc), at(br, bc), at(br + 1, bc));
    peakCol = bc + vertex(at(br, bc - 1), at(br, bc), at(br, bc + 1));
}

class PointSourcePosition : public ::testing::TestWithParam<PositionCase> {
protected:
    void SetUp() override { testsupport::EnsureContext(); }
};

TEST_P(PointSourcePosition, ComesBackWithinHalfAPixel) {
    const PositionCase& c = GetParam();
    const ks::RingArray array;
    ks::ImpulseDesign design;
    design.fs = array.fs;
    design.origin = ks::kImpulseOrigin + c.peakOffset;
    const std::vector<double> impulse = ks::SensorImpulse(design);
    ASSERT_EQ(std::max_element(impulse.begin(), impulse.end()) - impulse.begin(), design.origin);
    const Recording rec = Record(array, impulse, design.origin, c);

    BPSetupParams setup = {};
    setup.impulse = c.deconvolve ? impulse.data() : nullptr;
    setup.impulse_length = c.deconvolve ? static_cast<int32_t>(impulse.size()) : 0;
    setup.fs = array.fs / 1e6;  // MHz, as the filters' ripples are their cut-offs in dB
    setup.f_low = 1.0;
    setup.f_high = 8.0;
    std::vector<float> re(4096), im(4096);
    std::string out = testsupport::Captured([&] {
        ASSERT_EQ(BackProjectionSetup(nullptr, re.data(), im.data(), &setup), 0);
        ASSERT_EQ(SetSensorSpectraAndChannels(re.data(), im.data(), 4096, rec.channels), 0);
    });
    ASSERT_EQ(out, "");

    ReconParams p = {};
    p.near_distance = array.radius - 0.02;
    p.far_distance = array.radius + 0.02;
    p.c[0] = array.c;
    p.fs = array.fs;
    p.q = 1.0;
    p.raw_count = array.samples;
    p.channels = rec.channels;
    p.N = rec.channels;
    p.n = c.n;
    std::vector<float> image(static_cast<size_t>(c.n) * c.n);
    out = testsupport::Captured(
        [&] { ASSERT_EQ(DeconvInterpRecon2D(image.data(), rec.raw.data(), rec.sensors.data(), &p), 0); });
    ASSERT_EQ(out, "");

    const ks::ImageGrid grid = ks::ImageGrid::Library(c.n, (p.far_distance - p.near_distance) / (c.n - 1));
    const double trueRow = grid.Row(c.y), trueCol = grid.Col(c.x);
    double row = 0, col = 0;
    Peak(image, c.n, trueRow, trueCol, row, col);
    std::printf("[ position ] %-34s row %+.3f px, column %+.3f px (pixel %.3f mm)\n", c.label, row - trueRow,
                col - trueCol, grid.dx * 1e3);
    // The back-projection takes the nearest resampled sample (at q = 1 one step is about a
    // pixel), so each sensor's delay is off by up to half a step; over the sensors those errors
    // average out, and a point lies within half a pixel of where it is.
    EXPECT_LE(std::hypot(row - trueRow, col - trueCol), 0.5)
        << "found at row " << row << ", column " << col << "; the source is at " << trueRow << ", " << trueCol;
}

std::vector<PositionCase> Cases() {
    std::vector<PositionCase> cases;
    static std::vector<std::string> labels;
    const struct {
        const char* name;
        double x, y;
    } sources[] = {{"a", 0.003, -0.004}, {"b", -0.006, 0.0055}};
    for (int n : {200, 334})
        for (bool halfRing : {false, true})
            for (int offset : {0, 10, -7})
                for (bool deconvolve : {true, false})
                    for (const auto& s : sources) {
                        if (!halfRing && s.name[0] == 'b') continue;
                        labels.push_back(std::string("n") + std::to_string(n) + (halfRing ? "_half_ring" : "_ring") +
                                         "_peak" + (offset < 0 ? "_minus_" : "_plus_") + std::to_string(std::abs(offset)) +
                                         (deconvolve ? "_deconvolved" : "_band_limited") + "_source_" + s.name);
                    }
    size_t k = 0;
    for (int n : {200, 334})
        for (bool halfRing : {false, true})
            for (int offset : {0, 10, -7})
                for (bool deconvolve : {true, false})
                    for (const auto& s : sources) {
                        if (!halfRing && s.name[0] == 'b') continue;
                        cases.push_back({labels[k++].c_str(), n, deconvolve, offset, halfRing, s.x, s.y});
                    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(PointSources, PointSourcePosition, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PositionCase>& info) { return std::string(info.param.label); });

}  // namespace
