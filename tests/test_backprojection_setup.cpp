// The back-projection set-up: the band-limited spectrum against SciPy's Chebyshev designs, the
// regularised inverse of the sensor response against a NumPy FFT, the positions, and reports.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "CLBPSetup.h"
#include "ClFault.h"
#include "MyGpu.h"
#include "DestroyOperation.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

using testsupport::Captured;
using testsupport::ReportRegex;

namespace {

// A new set-up object: its device buffer is made at its first run.
void DestroyOperationForTest() { DestroyOperation(KorvexGpu->bpSetup); }

// A band-pass impulse, a cosine at fc in a Gaussian window, peaking `delay` samples after its
// centre (sample 1015).
std::vector<double> Impulse(double fcOverFs, double sigma, double delay = 0.0) {
    // The length matters: ImpulseOfAnotherLengthFailsAndLeavesThePositions shows the set-up
    // refusing 2048 samples, so a change here breaks the tests that pass an impulse.
    std::vector<double> h(2030);
    for (int i = 0; i < 2030; ++i) {
        // A positive delay moves the peak later: 40 puts it at sample 1055, -12 at sample 1003. A
        // pure delay alters the phase of the spectrum, which the inverse has to undo.
        const double t = i - 1015 - delay;
        h[i] = std::exp(-0.5 * t * t / (sigma * sigma)) * std::cos(2 * M_PI * fcOverFs * t);
    }
    return h;
}

// The result holds a pointer into the caller's vector, so that vector must outlive the parameters.
// A null impulse becomes a null pointer with length 0, which leaves just the filters to shape the
// spectrum.
BPSetupParams Params(const std::vector<double>* impulse, double fLow, double fHigh) {
    // Zeroing the whole struct leaves the geometry pointers null and the counts 0, so a test that
    // wants positions must fill these in itself.
    BPSetupParams p = {};
    p.impulse = impulse ? impulse->data() : nullptr;
    p.impulse_length = impulse ? static_cast<int32_t>(impulse->size()) : 0;
    p.f_low = fLow;
    p.f_high = fHigh;
    p.fs = 40.0;  // MHz: the ripples are the cut-offs scaled, used as dB
    return p;
}

// Writes the impulse to a scratch file, runs the Python script on it and reads back its doubles:
// 4096 real parts followed by 4096 imaginary parts. A dash in place of the path stands for no
// impulse.
std::vector<double> Oracle(const BPSetupParams& p, const std::vector<double>* impulse) {
    testsupport::ScratchDir dir;
    std::string impulsePath = "-";
    if (impulse) {
        impulsePath = dir.File("h.f64");
        testsupport::WriteRaw(impulsePath, *impulse);
    }
    char fl[32], fh[32], fs[32];
    // Seventeen significant digits carry a double through text without loss, so the script designs
    // its filters from exactly the same cut-offs as the call under test.
    std::snprintf(fl, sizeof(fl), "%.17g", p.f_low);
    std::snprintf(fh, sizeof(fh), "%.17g", p.f_high);
    std::snprintf(fs, sizeof(fs), "%.17g", p.fs);
    // A fatal assertion cannot be used in a function that returns a value, so a failed script is
    // recorded here and the read below still runs.
    EXPECT_TRUE(testsupport::RunOracle("bp_setup.py", {fl, fh, fs, impulsePath, dir.File("r.f64")}));
    return testsupport::ReadRaw<double>(dir.File("r.f64"));
}

class Setup : public ::testing::Test {
protected:
    // Faults are cleared before and after the test body, so one that was armed but not reached
    // cannot go off in a later test.
    void SetUp() override {
        testsupport::EnsureContext();
        clfault::Reset();
    }
    void TearDown() override { clfault::Reset(); }
};

struct FilterCase {
    const char* label;
    double fLow, fHigh;
};

class BandLimits : public Setup, public ::testing::WithParamInterface<FilterCase> {};

// Without an impulse the spectrum is the product of the squared filter magnitudes; the filters
// are designed in double precision, so the only loss is the final float rounding.
TEST_P(BandLimits, EqualSciPysChebyshevDesigns) {
    const FilterCase& c = GetParam();
    const BPSetupParams p = Params(nullptr, c.fLow, c.fHigh);
    // The fill exposes bins that were not written: a product of squared magnitudes cannot be -1,
    // and the imaginary part has to be exactly 0.
    std::vector<float> re(4096, -1.0f), im(4096, -1.0f);
    ASSERT_EQ(BackProjectionSetup(nullptr, re.data(), im.data(), &p), 0);
    const std::vector<double> expected = Oracle(p, nullptr);
    ASSERT_EQ(expected.size(), 8192u);
    for (int k = 0; k < 4096; ++k) {
        // The tolerance is absolute up to a magnitude of 1 and relative above it. Rounding to
        // float costs at most about 6e-8 of the value, which 1e-7 just covers.
        ASSERT_NEAR(re[k], expected[k], 1e-7 * std::max(1.0, std::fabs(expected[k])) + 1e-12) << k;
        ASSERT_EQ(im[k], 0.0f);
    }
}

// A cut-off of 0 leaves its filter out, so the four cases cover both filters, either one alone,
// and none.
INSTANTIATE_TEST_SUITE_P(Cutoffs, BandLimits,
                         ::testing::Values(FilterCase{"both", 0.5, 7.0}, FilterCase{"low_pass_only", 0.0, 9.0},
                                           FilterCase{"high_pass_only", 1.5, 0.0}, FilterCase{"neither", 0.0, 0.0}),
                         [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.label); });

TEST_F(Setup, WithoutFiltersOrImpulseTheSpectrumIsOne) {
    const BPSetupParams p = Params(nullptr, 0.0, 0.0);
    // The imaginary part starts at 5 so that the zeros expected below must have been written by
    // the call. No filter means no rounding, hence the exact comparisons.
    std::vector<float> re(4096), im(4096, 5.0f);
    ASSERT_EQ(BackProjectionSetup(nullptr, re.data(), im.data(), &p), 0);
    EXPECT_EQ(re, std::vector<float>(4096, 1.0f));
    EXPECT_EQ(im, std::vector<float>(4096, 0.0f));
}

struct ImpulseCase {
    const char* label;
    double fLow, fHigh, fcOverFs, sigma, delay;
};

class SensorInverse : public Setup, public ::testing::WithParamInterface<ImpulseCase> {};

TEST_P(SensorInverse, IsTheBandLimitedInverseOfTheImpulsesResponse) {
    const ImpulseCase& c = GetParam();
    const std::vector<double> impulse = Impulse(c.fcOverFs, c.sigma, c.delay);
    const BPSetupParams p = Params(&impulse, c.fLow, c.fHigh);
    std::vector<float> re(4096), im(4096);
    ASSERT_EQ(BackProjectionSetup(nullptr, re.data(), im.data(), &p), 0);
    const std::vector<double> expected = Oracle(p, &impulse);
    // The device's float FFT differs from NumPy's by about 1e-6 of the largest |H|; the inverse
    // scales that by F D / |H|^2, so compare against the largest |R| with a margin for the bins
    // where the response is weak.
    double scale = 0.0;
    for (int k = 0; k < 4096; ++k) scale = std::max(scale, std::hypot(expected[k], expected[4096 + k]));
    // Real and imaginary errors are joined into one complex distance, so an error in phase counts
    // as much as an error in magnitude.
    double worst = 0.0;
    for (int k = 0; k < 4096; ++k)
        worst = std::max(worst, std::hypot(re[k] - expected[k], im[k] - expected[4096 + k]) / scale);
    EXPECT_LT(worst, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Impulses, SensorInverse,
    ::testing::Values(ImpulseCase{"centred_band_pass", 1.0, 8.0, 0.125, 3.75, 0.0},
                      ImpulseCase{"delayed_pulse", 1.0, 8.0, 0.125, 3.75, 40.0},
                      ImpulseCase{"short_pulse_no_filters", 0.0, 0.0, 0.05, 0.7, -12.0}),
    [](const ::testing::TestParamInfo<ImpulseCase>& info) { return std::string(info.param.label); });

// Lag 0 of a response is its peak: a response that peaks off its centre gives the spectrum of the
// same response peaking at the centre, so deconvolving by it moves nothing.  The tails beyond
// 1015 lags of the peak are all but zero here.
TEST_F(Setup, ResponseShiftedInItsSamplesGivesTheSameInverse) {
    const std::vector<double> centred = Impulse(0.125, 3.75);
    const BPSetupParams p = Params(&centred, 1.0, 8.0);
    std::vector<float> re(4096), im(4096);
    ASSERT_EQ(BackProjectionSetup(nullptr, re.data(), im.data(), &p), 0);
    double scale = 0.0;
    for (int k = 0; k < 4096; ++k) scale = std::max(scale, std::hypot(double(re[k]), double(im[k])));
    for (double delay : {40.0, -12.0, 3.0, 900.0}) {
        const std::vector<double> shifted = Impulse(0.125, 3.75, delay);
        const BPSetupParams q = Params(&shifted, 1.0, 8.0);
        std::vector<float> reShifted(4096), imShifted(4096);
        ASSERT_EQ(BackProjectionSetup(nullptr, reShifted.data(), imShifted.data(), &q), 0);
        double worst = 0.0;
        for (int k = 0; k < 4096; ++k)
            worst = std::max(worst, std::hypot(double(reShifted[k] - re[k]), double(imShifted[k] - im[k])) / scale);
        EXPECT_LT(worst, 1e-5) << "peak " << delay << " samples off the centre";
    }
}

struct OriginCase {
    const char* label;
    std::vector<std::pair<int, double>> samples;  // the response's nonzero samples
    int origin;
};

class TimeOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(TimeOrigin, IsThePeak) {
    std::vector<double> h(2030, 0.0);
    for (const auto& [i, v] : GetParam().samples) h[i] = v;
    EXPECT_EQ(ImpulseTimeOrigin(h.data()), GetParam().origin);
    // The placed response has the peak at entry 0 and its neighbours at lags +1 and -1.
    std::vector<float> buffer(2030, -1.0f);
    PlaceImpulseByLag(h.data(), buffer.data());
    const int o = GetParam().origin;
    EXPECT_EQ(buffer[0], static_cast<float>(h[o]));
    if (o + 1 < 2030) {
        EXPECT_EQ(buffer[1], static_cast<float>(h[o + 1]));
    }
    if (o > 0) {
        EXPECT_EQ(buffer[2029], static_cast<float>(h[o - 1]));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Responses, TimeOrigin,
    ::testing::Values(OriginCase{"peak_at_the_centre", {{1014, 0.5}, {1015, 1.0}, {1016, 0.5}}, 1015},
                      OriginCase{"peak_after_the_centre", {{1015, 0.4}, {1040, 0.9}, {1041, -0.3}}, 1040},
                      OriginCase{"negative_peak_before_it", {{800, -2.0}, {1015, 1.0}}, 800},
                      OriginCase{"first_sample", {{0, 3.0}, {5, 1.0}}, 0},
                      OriginCase{"last_sample", {{2029, -3.0}, {1015, 1.0}}, 2029},
                      OriginCase{"odd_pair_about_the_centre", {{1014, -1.0}, {1016, 1.0}}, 1015},
                      OriginCase{"two_equal_before_the_centre", {{1010, 1.0}, {1011, 1.0}}, 1011},
                      OriginCase{"two_equal_after_the_centre", {{1020, 1.0}, {1021, -1.0}}, 1020},
                      OriginCase{"silence", {}, 1015}),
    [](const ::testing::TestParamInfo<OriginCase>& info) { return std::string(info.param.label); });

// Samples farther than the lags of the layout from the peak are left out, the others keep their
// lag: a response peaking at sample 1100 has lags -1015 ... 1014 from samples 85 ... 2029 and
// none beyond.
TEST(TimeOrigin, SamplesBeyondTheLagsAreLeftOut) {
    std::vector<double> h(2030);
    for (int i = 0; i < 2030; ++i) h[i] = 1e-3 * (i + 1);
    h[1100] = 10.0;
    std::vector<float> buffer(2030, -1.0f);
    PlaceImpulseByLag(h.data(), buffer.data());
    for (int i = 0; i < 2030; ++i) {
        const int lag = i < 1015 ? i : i - 2030;
        const int sample = 1100 + lag;
        const float expected = sample < 2030 ? static_cast<float>(h[sample]) : 0.0f;
        ASSERT_EQ(buffer[i], expected) << "entry " << i;
    }
}

TEST_F(Setup, SensorResponseTakesTheRotatedImpulseByLag) {
    // A unit impulse at lag +3 and one at lag -5: H_k = e^(-i w 3) + e^(i w 5).
    std::vector<float> buffer(8192, 0.0f);
    // Lag 0 sits at index 0 here and negative lags wrap round the end of the 2030 samples, not of
    // the 4096-point transform: lag -5 is index 2025.
    buffer[3] = 1.0f;
    buffer[2030 - 5] = 1.0f;
    // Calling the step on a local object checks the bare transform, without the filters or the
    // inverse. The transform works in place: the same 8192 floats return 4096 real and then 4096
    // imaginary parts.
    CLBPSetup op(KorvexGpu);
    ASSERT_EQ(op.SensorResponse(buffer.data()), 0);
    // The odd stride visits even and odd bins alike, 241 of them from 0 to 4080.
    for (int k = 0; k < 4096; k += 17) {
        const double w = 2 * M_PI * k / 4096;
        const std::complex<double> expected = std::polar(1.0, -3 * w) + std::polar(1.0, 5 * w);
        EXPECT_NEAR(buffer[k], expected.real(), 2e-6) << k;
        EXPECT_NEAR(buffer[4096 + k], expected.imag(), 2e-6) << k;
    }
    op.Release();
}

TEST_F(Setup, ZeroResponseAtBinZeroUsesTheFloor) {
    // A derivative-like pulse sums to zero: |H_0|^2 is below the floor, so D = sqrt(eps).
    std::vector<double> impulse(2030, 0.0);
    impulse[1014] = -1.0;
    impulse[1016] = 1.0;
    const BPSetupParams p = Params(&impulse, 0.0, 0.0);
    std::vector<float> re(4096), im(4096);
    ASSERT_EQ(BackProjectionSetup(nullptr, re.data(), im.data(), &p), 0);
    // With H_0 = 0 the numerator conj(H) D is 0 and the floor keeps the divisor above 0, so the
    // bin comes out as exactly 0 instead of NaN.
    EXPECT_EQ(re[0], 0.0f);
    EXPECT_EQ(im[0], 0.0f);
    // Lag -1 weighs -1 and lag +1 weighs +1: H = e^(-i w) - e^(i w) = -2i sin w.  At bin 1024
    // (w = pi/2) |H|^2 = 4 and R = conj(H) D / |H|^2 = i D / 2.
    const double D = std::sqrt(std::sqrt(2.220446049250313e-16));
    // The eps in the note above is itself the square root of 2^-52, so D is 2^-13, about 1.22e-4,
    // and the imaginary part expected at bin 1024 is about 6.1e-5.
    EXPECT_NEAR(re[1024], 0.0, 1e-9);
    EXPECT_NEAR(im[1024], D / 2, 1e-6 * D);
    for (float v : re) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(Setup, ImpulseOfAnotherLengthFailsAndLeavesThePositions) {
    std::vector<double> impulse(2048, 1.0), radius = {0.04}, angles = {0.0, 0.1};
    BPSetupParams p = Params(&impulse, 0.0, 0.0);
    p.radius = radius.data();
    p.angles = angles.data();
    p.radius_rows = p.radius_cols = 1;
    p.angle_count = 2;
    std::vector<float> positions(6, 9.0f), re(4096), im(4096);
    int result = 0;
    EXPECT_EQ(Captured([&] { result = BackProjectionSetup(positions.data(), re.data(), im.data(), &p); }),
              "Error: BackProjectionSetup: the impulse response must have 2030 samples (impulse_length = 2048)\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(positions, std::vector<float>(6, 9.0f));
}

TEST_F(Setup, FilterThatCannotBeDesignedFailsTheCall) {
    const BPSetupParams p = Params(nullptr, 0.0, 25.0);  // above half the sampling frequency
    std::vector<float> re(4096, 3.0f), im(4096);
    int result = 0;
    const std::string out = Captured([&] { result = BackProjectionSetup(nullptr, re.data(), im.data(), &p); });
    // Unlike a wrong impulse length, a failed filter design prints a message. With fs = 40 the
    // limit is 20, so 25 cannot be met.
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("low-pass filter of the set-up cannot be designed"), std::string::npos) << out;
}

TEST_F(Setup, PositionsOnACircle) {
    std::vector<double> radius = {0.04}, angles(256);
    for (int i = 0; i < 256; ++i) angles[i] = i * M_PI / 128;
    BPSetupParams p = Params(nullptr, 0, 0);
    p.radius = radius.data();
    p.angles = angles.data();
    p.radius_rows = p.radius_cols = 1;
    p.angle_count = 256;
    p.channels = p.sensors = 256;
    // Positions are stored by coordinate: 256 x values, then 256 y values, then 256 z values. That
    // is why sensor i has its y at 256 + i and its z at 512 + i.
    std::vector<float> positions(3 * 256, 7.0f);
    // Null spectrum pointers ask for the positions alone.
    ASSERT_EQ(BackProjectionSetup(positions.data(), nullptr, nullptr, &p), 0);
    for (int i = 0; i < 256; ++i) {
        EXPECT_NEAR(positions[i], 0.04 * std::cos(i * M_PI / 128), 1e-8);
        EXPECT_NEAR(positions[256 + i], 0.04 * std::sin(i * M_PI / 128), 1e-8);
        EXPECT_EQ(positions[512 + i], 0.0f);
    }
    EXPECT_EQ(positions[0], 0.04f);
    // 512 positions spread evenly from angles[0] to angles[255].
    p.sensors = 512;
    std::vector<float> many(3 * 512);
    ASSERT_EQ(BackProjectionSetup(many.data(), nullptr, nullptr, &p), 0);
    // With angles[0] = 0 the 512 positions span 511 steps, each of 255 pi / 128 / 511, or about
    // 0.01225 radians. Both end angles are hit, so index 511 is the last x and 1023 the last y.
    const double step = angles[255] / 511;
    for (int i = 0; i < 512; i += 37) EXPECT_NEAR(many[i], 0.04 * std::cos(i * step), 1e-7);
    EXPECT_NEAR(many[511], 0.04 * std::cos(angles[255]), 1e-7);
    EXPECT_NEAR(many[1023], 0.04 * std::sin(angles[255]), 1e-7);
}

TEST_F(Setup, PositionsFromRadiiPerSensorAndExplicitCoordinates) {
    std::vector<double> radius = {0.01, 0.02, 0.03}, angles = {0.0, M_PI / 2, M_PI};
    BPSetupParams p = Params(nullptr, 0, 0);
    p.radius = radius.data();
    p.angles = angles.data();
    p.radius_rows = 3;
    p.radius_cols = 1;
    p.angle_count = 3;
    std::vector<float> positions(9);
    ASSERT_EQ(BackProjectionSetup(positions.data(), nullptr, nullptr, &p), 0);
    EXPECT_NEAR(positions[0], 0.01, 1e-9);
    EXPECT_NEAR(positions[4], 0.02, 1e-9);
    EXPECT_NEAR(positions[2], -0.03, 1e-9);
    std::vector<double> xyz(300);
    for (int i = 0; i < 300; ++i) xyz[i] = 0.001 * i - 0.1;
    p.radius = xyz.data();
    p.radius_rows = 100;
    p.radius_cols = 3;
    std::vector<float> copied(300);
    ASSERT_EQ(BackProjectionSetup(copied.data(), nullptr, nullptr, &p), 0);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(copied[i], static_cast<float>(xyz[i]));
}

// A plain TEST is needed here, since the Setup fixture calls EnsureContext before the body runs.
TEST(SetupWithoutContext, ReturnsOne) {
    CleanUpCL();
    const BPSetupParams p = Params(nullptr, 0, 0);
    // The twos must survive: without a context the call returns before it writes to the real part.
    std::vector<float> re(4096, 2.0f), im(4096);
    EXPECT_EQ(BackProjectionSetup(nullptr, re.data(), im.data(), &p), 1);
    EXPECT_EQ(re, std::vector<float>(4096, 2.0f));
}

struct Fault {
    const char* label;
    const char* function;
    const char* message;
    const char* sourceName;
};

class SetupReports : public Setup, public ::testing::WithParamInterface<Fault> {};

TEST_P(SetupReports, OneReportThenRecovery) {
    const Fault& f = GetParam();
    const std::vector<double> impulse = Impulse(0.125, 3.75);
    const BPSetupParams p = Params(&impulse, 1.0, 8.0);
    std::vector<float> re(4096), im(4096);
    // The set-up object keeps its device buffer between runs. Without a fresh one the buffer case
    // would never reach clCreateBuffer and its fault would not fire.
    DestroyOperationForTest();
    clfault::Arm(f.function, 1, CL_OUT_OF_RESOURCES);
    int result = 0;
    const std::string out = Captured([&] { result = BackProjectionSetup(nullptr, re.data(), im.data(), &p); });
    EXPECT_EQ(result, 1);
    // regex_match has to cover the whole output, so a second report or a stray line fails the test
    // as surely as a missing one.
    EXPECT_TRUE(std::regex_match(out, ReportRegex(f.message, "OUT_OF_RESOURCES (-5)", f.sourceName))) << out;
    clfault::Reset();
    // Recovery starts from a new object, so creating the buffer, setting the argument, writing,
    // running and reading must all work once the fault is gone.
    DestroyOperationForTest();
    EXPECT_EQ(BackProjectionSetup(nullptr, re.data(), im.data(), &p), 0);
}

// The first three steps report under korvexct_backprojectionsetup, the kernel run and the read
// under korvexct_setup, so the expected source name changes partway through the list.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, SetupReports,
    ::testing::Values(
        Fault{"buffer", "clCreateBuffer", "Error: clCreateBuffer (obj_pSigMat)\n", "korvexct_backprojectionsetup"},
        Fault{"argument", "clSetKernelArg", "Error: Setting kernel argument. (obj_pSigMat)\n",
              "korvexct_backprojectionsetup"},
        Fault{"write", "clEnqueueWriteBuffer", "Error: clEnqueueWriteBuffer (obj_pSigMat)\n",
              "korvexct_backprojectionsetup"},
        Fault{"kernel", "clEnqueueNDRangeKernel", "Error: clEnqueueNDRangeKernel\n", "korvexct_setup"},
        Fault{"read", "clEnqueueReadBuffer", "Error: clEnqueueReadBuffer failed. (clEnqueueReadBuffer)\n",
              "korvexct_setup"}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.label); });

TEST_F(Setup, DeviceThatCannotRun256ItemsInAGroup) {
    const std::vector<double> impulse = Impulse(0.125, 3.75);
    const BPSetupParams p = Params(&impulse, 0.0, 0.0);
    std::vector<float> re(4096), im(4096);
    DestroyOperationForTest();
    // The limit lives in the shared KorvexGpu object, so it has to be put back before other tests
    // run.
    const size_t saved = KorvexGpu->deviceInfo.maxWorkGroupSize;
    KorvexGpu->deviceInfo.maxWorkGroupSize = 128;  // as a device with smaller groups reports it
    int result = 0;
    const std::string out = Captured([&] { result = BackProjectionSetup(nullptr, re.data(), im.data(), &p); });
    KorvexGpu->deviceInfo.maxWorkGroupSize = saved;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "Unsupported: Device does not support requested number of work items.");
    // Drops whatever object was made while the limit was lowered, so that no later test picks it
    // up.
    DestroyOperationForTest();
}

}  // namespace
