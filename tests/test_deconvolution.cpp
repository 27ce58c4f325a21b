// Signal conditioning, the deconvolution ("deconv") against a NumPy FFT reference, deconvolution
// followed by resampling against the composition of references, the sensor-response and
// channel-count rules, and the report texts of both objects.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "CLDeconv.h"
#include "CLDeconvInterp2D.h"
#include "DestroyOperation.h"
#include "ClFault.h"
#include "FaultCases.h"
#include "MyGpu.h"
#include "SignalConditioning.h"
#include "TestAccess.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

using testsupport::Captured;
using testsupport::ReportRegex;

namespace {

// Samples lie channel after channel, rawCount values each, so sample k of channel c is at c *
// rawCount + k. One generator runs through all channels in turn, so each channel gets its own
// stretch of noise, and the same arguments give the same recording again within one build.
std::vector<uint16_t> RawRecording(int32_t rawCount, int32_t channels, unsigned seed) {
    std::vector<uint16_t> raw(static_cast<size_t>(rawCount) * channels);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 300.0);
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t k = 0; k < rawCount; ++k) {
            // A Gaussian burst 6 samples wide, centred at 700 + 5c (710 for channel 2), on a
            // carrier of 0.7 rad per sample. The shift of 5 samples and the baseline step of 50
            // per channel make the columns differ, so swapped or repeated channels show up in the
            // comparisons.
            const double pulse = 4000.0 * std::exp(-0.5 * std::pow((k - 700.0 - 5 * c) / 6.0, 2)) *
                                 std::sin(0.7 * (k - 700.0 - 5 * c));
            // The noise has no bound, so the sum is clamped before it is rounded and narrowed;
            // without the clamp a value below 0 or above 65535 would not fit in uint16_t.
            raw[static_cast<size_t>(c) * rawCount + k] =
                static_cast<uint16_t>(std::lround(std::clamp(32768.0 + 50.0 * c + pulse + noise(rng), 0.0, 65535.0)));
        }
    return raw;
}

// A smooth band-limiting response with a phase term, so that its Hermitian part matters.
std::vector<float> Response(unsigned seed) {
    // The layout is split, not interleaved: the 4096 real parts come first and the 4096 imaginary
    // parts follow. Callers therefore pass h.data() and h.data() + 4096 as two arrays.
    std::vector<float> h(8192);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    for (int k = 0; k < 4096; ++k) {
        // The frequency is folded, so k = 1 and k = 4095 both give 1/4096 and the largest value is
        // 0.5 at k = 2048. Apart from the noise, both the real and the imaginary parts are thus
        // even in k, while a Hermitian spectrum needs an odd imaginary part.
        const double f = std::min(k, 4096 - k) / 4096.0;
        const double g = std::exp(-std::pow((f - 0.05) / 0.04, 2));
        // The envelope peaks at f = 0.05, near k = 205. The noise adds at most 0.003 to either
        // part and breaks the exact symmetry. The two draws stand in separate statements, which
        // fixes their order: real part first, then imaginary.
        h[k] = static_cast<float>(g * std::cos(3.0 * f) + u(rng) * 0.01);
        h[4096 + k] = static_cast<float>(g * std::sin(37.0 * f) + u(rng) * 0.01);
    }
    return h;
}

// Hands the columns and the response to the Python script as raw files and reads the result back
// as doubles. The columns must already be conditioned, and powerCorrection is the final factor,
// not the power that Deconv takes.
std::vector<double> DeconvReference(const std::vector<float>& columns, int32_t channels, const std::vector<float>& h,
                                    float powerCorrection) {
    testsupport::ScratchDir dir;
    testsupport::WriteRaw(dir.File("x.f32"), columns);
    testsupport::WriteRaw(dir.File("h.f32"), h);
    char pc[64];
    // Nine significant digits are enough to carry any float through text and back without change,
    // so the script scales by the same factor as the device.
    std::snprintf(pc, sizeof(pc), "%.9g", static_cast<double>(powerCorrection));
    // An EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(testsupport::RunOracle("deconv.py", {dir.File("x.f32"), std::to_string(channels), dir.File("h.f32"),
                                                     pc, dir.File("y.f64")}));
    return testsupport::ReadRaw<double>(dir.File("y.f64"));
}

// Largest |a - b| over the largest |b|: float FFTs of 4096 points keep it near 1e-6.
double RelativeMaxError(const std::vector<float>& a, const std::vector<double>& b) {
    double err = 0, scale = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        // The float is widened to double before the subtraction, so the measurement adds no
        // single-precision rounding of its own.
        err = std::max(err, std::fabs(a[i] - b[i]));
        scale = std::max(scale, std::fabs(b[i]));
    }
    // The error is relative to the largest reference value over all channels, not to each sample,
    // so small samples near zero do not blow it up. If the reference is all zeros the quotient is
    // infinite or NaN, and neither passes an EXPECT_LT.
    return a.size() == b.size() ? err / scale : INFINITY;
}

// Channel 0 is a ramp and channel 1 is constant. The ramp makes every sample distinct, so the
// expected values pin down which sample serves as the baseline, where blanking ends and which
// value fills the tail.
TEST(Conditioning, BaselineBlankingAndContinuation) {
    const int32_t rawCount = 1000;
    std::vector<uint16_t> raw(2 * rawCount);
    for (int k = 0; k < rawCount; ++k) {
        raw[k] = static_cast<uint16_t>(500 + k);
        raw[rawCount + k] = 1000;
    }
    // The fill of -1 appears in no expected result, so a sample that was never written fails the
    // checks below.
    std::vector<float> out(2 * 2048, -1.0f);
    ConditionSignals(raw.data(), rawCount, 2, out.data());
    for (int k = 0; k < 150; ++k) EXPECT_EQ(out[k], 0.0f);
    // Sample 150 is the first one kept and is also the baseline: raw[150] = 650, so out[150] = 0,
    // out[151] = 651 - 650 = 1 and out[999] = 1499 - 650 = 849.
    EXPECT_EQ(out[150], 0.0f);
    EXPECT_EQ(out[151], 1.0f);
    EXPECT_EQ(out[999], 849.0f);
    // Past the end of the recording the last conditioned value is held up to 2048 instead of
    // dropping to zero, which would put a step into the column.
    for (int k = 1000; k < 2048; ++k) ASSERT_EQ(out[k], 849.0f) << k;
    for (int k = 0; k < 2048; ++k) ASSERT_EQ(out[2048 + k], 0.0f) << "a constant channel conditions to zeros";
    // A power of 0 means no correction and gives the factor 1 rather than a division by zero; a
    // power of 4 gives its reciprocal.
    EXPECT_EQ(PowerCorrectionOf(0.0), 1.0f);
    EXPECT_EQ(PowerCorrectionOf(4.0), 0.25f);
}

// The OpenCL context, its operation objects and the sensor response are shared by all tests in the
// process. Each test therefore starts from a present context, reset fault counters and a known
// response, and sets its own response or channel count after that.
class Deconvolution : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureContext();
        clfault::Reset();
        const std::vector<float> unit = UnitResponse();
        // A failed ASSERT here keeps the test body from running. The unit response also replaces
        // whatever an earlier test left behind, and tests that never set a response rely on it.
        ASSERT_EQ(SetSensorSpectraAndChannels(unit.data(), unit.data() + 4096, 4096, 1), 0);
    }
    void TearDown() override { clfault::Reset(); }
    static std::vector<float> UnitResponse() {
        // Real parts of 1 and imaginary parts of 0 leave a spectrum unchanged when multiplied in,
        // so the deconvolution reduces to the conditioned signals times the power correction.
        std::vector<float> h(8192, 0.0f);
        std::fill(h.begin(), h.begin() + 4096, 1.0f);
        return h;
    }
};

// The label becomes the suffix of the test name, so it must be unique within the suite and hold
// only letters, digits and underscores. The power is the raw argument of Deconv; the reference
// gets PowerCorrectionOf of it.
struct DeconvCase {
    const char* label;
    int32_t channels;
    int32_t rawCount;
    float power;
};

// Deconvolution already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DeconvAgainstNumPy : public Deconvolution, public ::testing::WithParamInterface<DeconvCase> {};

// The reference starts from signals conditioned by ConditionSignals on the host, so the comparison
// covers the transforms, the response and the scaling, while the conditioning has its own test
// above.
TEST_P(DeconvAgainstNumPy, MatchesTheFftReference) {
    const DeconvCase& c = GetParam();
    const std::vector<float> h = Response(c.channels);
    ASSERT_EQ(SetSensorSpectraAndChannels(h.data(), h.data() + 4096, 4096, c.channels), 0);
    const std::vector<uint16_t> raw = RawRecording(c.rawCount, c.channels, 5);
    std::vector<float> conditioned(static_cast<size_t>(c.channels) * 2048);
    ConditionSignals(raw.data(), c.rawCount, c.channels, conditioned.data());
    // Four extra values of 99 sit behind the result. They must survive the call, which shows that
    // exactly channels * 2048 values are written, also when the channel count is odd.
    std::vector<float> out(conditioned.size() + 4, 99.0f);
    ASSERT_EQ(Deconv(raw.data(), out.data(), c.rawCount, c.channels, c.power), 0);
    for (size_t i = conditioned.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 99.0f);
    // The guard values are cut off so that the size equals that of the reference, as
    // RelativeMaxError requires.
    out.resize(conditioned.size());
    const std::vector<double> expected = DeconvReference(conditioned, c.channels, h, PowerCorrectionOf(c.power));
    EXPECT_LT(RelativeMaxError(out, expected), 5e-6);
}

// The lengths cover a full column (2048, nothing to continue), a short tail (2030, 18 held
// samples) and a long one (1000, 1048 held samples). The powers cover both the zero case and real
// scaling, and the channel counts cover one, odd, even and many.
INSTANTIATE_TEST_SUITE_P(Cases, DeconvAgainstNumPy,
                         ::testing::Values(DeconvCase{"one_channel", 1, 2048, 0.0f},
                                           DeconvCase{"three_channels_odd", 3, 2030, 4.0f},
                                           DeconvCase{"short_recording", 2, 1000, 0.0f},
                                           DeconvCase{"channels_256", 256, 2030, 2.0f}),
                         [](const ::testing::TestParamInfo<DeconvCase>& info) { return std::string(info.param.label); });

// Needs no Python reference: with the unit response from SetUp and a power of 4, each output
// sample should be a quarter of its conditioned input, within float FFT rounding.
TEST_F(Deconvolution, UnitResponseGivesTheConditionedSignalsTimesThePowerCorrection) {
    const std::vector<uint16_t> raw = RawRecording(2030, 4, 6);
    std::vector<float> conditioned(4 * 2048), out(4 * 2048);
    ConditionSignals(raw.data(), 2030, 4, conditioned.data());
    ASSERT_EQ(Deconv(raw.data(), out.data(), 2030, 4, 4.0f), 0);
    double worst = 0, scale = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        worst = std::max(worst, std::fabs(out[i] - 0.25 * conditioned[i]));
        scale = std::max(scale, std::fabs(0.25 * conditioned[i]));
    }
    EXPECT_LT(worst / scale, 2e-6);
}

TEST_F(Deconvolution, RawCountLimits) {
    // Both channels have room for 2049 samples, so the refused call still describes an array that
    // really exists.
    std::vector<uint16_t> raw(2049 * 2, 1);
    std::vector<float> out(2 * 2048, 5.0f);
    int result = 0;
    // Accepted counts run from 151 to 2048. On either side the call returns 1, prints one line and
    // leaves the output as it was, which the fill of 5 makes visible.
    std::string text = Captured([&] { result = Deconv(raw.data(), out.data(), 2049, 2, 0.0f); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(text, "Error: raw recordings hold at most 2048 samples per channel\n");
    EXPECT_EQ(out, std::vector<float>(2 * 2048, 5.0f));
    text = Captured([&] { result = Deconv(raw.data(), out.data(), 150, 2, 0.0f); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(text, "Error: raw recordings need more than 150 samples per channel\n");
    EXPECT_EQ(out, std::vector<float>(2 * 2048, 5.0f));
    // The combined operation keeps the same upper limit. Only its return value and the untouched
    // output are checked here, not its text.
    text = Captured([&] { result = DeconvInterp2D(raw.data(), out.data(), 2049, 2, 0.0f, 512, 0); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, std::vector<float>(2 * 2048, 5.0f));
}

TEST_F(Deconvolution, ThreeChannelsRunInTwoGroups) {
    const std::vector<uint16_t> raw = RawRecording(2030, 3, 7);
    std::vector<float> out(3 * 2048);
    ASSERT_EQ(Deconv(raw.data(), out.data(), 2030, 3, 0.0f), 0);
    // 512 work items in groups of 256 make two groups. That fits one group for every two channels,
    // rounded up: (3 + 1) / 2 = 2, with the last group holding a single channel.
    EXPECT_EQ(KorvexGpu->deconv->globalWorkSize[0], 512u);
    EXPECT_EQ(KorvexGpu->deconv->localWorkSize[0], 256u);
}

TEST_F(Deconvolution, ChannelChangeReplacesTheObject) {
    const std::vector<uint16_t> raw32 = RawRecording(2030, 32, 8), raw64 = RawRecording(2030, 64, 9);
    std::vector<float> out32(32 * 2048), out64(64 * 2048);
    ASSERT_EQ(Deconv(raw32.data(), out32.data(), 2030, 32, 0.0f), 0);
    EXPECT_EQ(KorvexGpu->deconv->channels, 32);
    // The counters restart after the first call, so the numbers below belong only to the
    // replacement and the 64-channel call.
    clfault::Reset();
    ASSERT_EQ(Deconv(raw64.data(), out64.data(), 2030, 64, 0.0f), 0);
    EXPECT_EQ(KorvexGpu->deconv->channels, 64);
    // Both forms of the signal buffer give these counts. With a device copy the old object gives
    // up two buffers. With a host view it gives up only its response buffer, and the second
    // release is the new call's view; likewise the two creations are the response buffer plus
    // either a copy or a view.
    EXPECT_EQ(clfault::Calls("clReleaseMemObject"), 2) << "the old signal and response buffers";
    EXPECT_EQ(clfault::Calls("clReleaseKernel"), 1);
    EXPECT_EQ(clfault::Calls("clCreateBuffer"), 2);
    std::vector<float> conditioned(64 * 2048);
    ConditionSignals(raw64.data(), 2030, 64, conditioned.data());
    double worst = 0;
    // A power of 0 gives the factor 1, so the output is compared with the conditioned signals
    // directly. The limit is absolute, against pulses of up to some thousands.
    for (size_t i = 0; i < out64.size(); ++i) worst = std::max(worst, std::fabs(static_cast<double>(out64[i]) - conditioned[i]));
    EXPECT_LT(worst, 1e-2) << "64 columns come back (unit response)";
}

TEST_F(Deconvolution, SensorResponseIsUploadedOnlyAfterItChanges) {
    const std::vector<uint16_t> raw = RawRecording(2030, 8, 10);
    std::vector<float> out(8 * 2048);
    // This first call builds the object for 8 channels and uploads the response, so that the
    // counted call after it has nothing left to upload but the signals.
    ASSERT_EQ(Deconv(raw.data(), out.data(), 2030, 8, 0.0f), 0);
    // Where the device reads the caller's array in place the signals are not written at all.
    const int signalWrites = TestAccess::Form(*KorvexGpu->deconv).viewsHost ? 0 : 1;
    clfault::Reset();
    ASSERT_EQ(Deconv(raw.data(), out.data(), 2030, 8, 0.0f), 0);
    EXPECT_EQ(clfault::Calls("clEnqueueWriteBuffer"), signalWrites) << "no response upload";
    const std::vector<float> h = Response(3);
    const std::vector<float> before(KorvexGpu->sensorH, KorvexGpu->sensorH + 8192);
    // Only a response length of 4096 is accepted. The refusal must come before anything is copied,
    // so the stored response is compared with the snapshot taken just above.
    EXPECT_EQ(SetSensorSpectraAndChannels(h.data(), h.data() + 4096, 2048, 8), 1);
    EXPECT_EQ(std::vector<float>(KorvexGpu->sensorH, KorvexGpu->sensorH + 8192), before) << "nothing changed";
    // Acceptance changes the host copy at once, but the channel count stays at 8, so the object is
    // kept and the upload waits for the next Deconv.
    ASSERT_EQ(SetSensorSpectraAndChannels(h.data(), h.data() + 4096, 4096, 8), 0);
    EXPECT_EQ(std::vector<float>(KorvexGpu->sensorH, KorvexGpu->sensorH + 8192), h);
    clfault::Reset();
    ASSERT_EQ(Deconv(raw.data(), out.data(), 2030, 8, 0.0f), 0);
    EXPECT_EQ(clfault::Calls("clEnqueueWriteBuffer"), signalWrites + 1) << "the new response";
    std::vector<float> conditioned(8 * 2048);
    ConditionSignals(raw.data(), 2030, 8, conditioned.data());
    EXPECT_LT(RelativeMaxError(out, DeconvReference(conditioned, 8, h, 1.0f)), 5e-6);
    // A channel count that differs replaces the object at once.
    ASSERT_EQ(SetSensorSpectraAndChannels(h.data(), h.data() + 4096, 4096, 5), 0);
    // No Deconv call has run in between: setting the response alone put the new object in place.
    // It is dirty because its device objects have not received the response yet.
    EXPECT_EQ(KorvexGpu->deconv->channels, 5);
    EXPECT_TRUE(KorvexGpu->deconv->dirty);
}

TEST_F(Deconvolution, DeconvInterp2DEqualsDeconvThenBilinearResampling) {
    const int32_t channels = 6, outWidth = 512;
    const std::vector<float> h = Response(4);
    ASSERT_EQ(SetSensorSpectraAndChannels(h.data(), h.data() + 4096, 4096, channels), 0);
    const std::vector<uint16_t> raw = RawRecording(2030, channels, 11);
    std::vector<float> deconvolved(channels * 2048), resampled(channels * outWidth);
    ASSERT_EQ(Deconv(raw.data(), deconvolved.data(), 2030, channels, 2.0f), 0);
    ASSERT_EQ(DeconvInterp2D(raw.data(), resampled.data(), 2030, channels, 2.0f, outWidth, 0), 0);
    // The scale maps the last output sample to the last input sample: 511 * (2047 / 511) = 2047.
    // The final argument of 0 keeps one output row per channel, so the vertical scale is 1.
    EXPECT_EQ(TestAccess::Resampling(*KorvexGpu->deconvInterp2D).Scale.s[0], 2047.0f / 511.0f);
    EXPECT_EQ(TestAccess::Resampling(*KorvexGpu->deconvInterp2D).Scale.s[1], 1.0f);
    testsupport::ScratchDir dir;
    testsupport::WriteRaw(dir.File("d.f32"), deconvolved);
    // The script receives the output of Deconv itself, so the comparison measures only the
    // resampling and can be tighter than the FFT tolerance.
    ASSERT_TRUE(testsupport::RunOracle("bilinear.py", {dir.File("d.f32"), "2048", std::to_string(channels),
                                                       std::to_string(outWidth), std::to_string(channels),
                                                       dir.File("r.f64")}));
    EXPECT_LT(RelativeMaxError(resampled, testsupport::ReadRaw<double>(dir.File("r.f64"))), 1e-6);
    // With out_width 2048 the resampling is the identity.
    std::vector<float> same(channels * 2048);
    // Here the scale is 2047 / 2047 = 1, so every sample falls on a stored value. The equality
    // below is exact, which also requires both objects to compute bit-identical columns.
    ASSERT_EQ(DeconvInterp2D(raw.data(), same.data(), 2030, channels, 2.0f, 2048, 0), 0);
    EXPECT_EQ(TestAccess::Resampling(*KorvexGpu->deconvInterp2D).Scale.s[0], 1.0f);
    EXPECT_EQ(same, deconvolved);
    // Same sizes again: nothing is rebuilt, only the signals are handed over (written, or viewed
    // in place through a buffer made for the call).
    const bool view = TestAccess::Form(*KorvexGpu->deconvInterp2D).viewsHost;
    clfault::Reset();
    ASSERT_EQ(DeconvInterp2D(raw.data(), same.data(), 2030, channels, 2.0f, 2048, 0), 0);
    EXPECT_EQ(clfault::Calls("clCreateImage"), 0);
    EXPECT_EQ(clfault::Calls("clCreateBuffer"), view ? 1 : 0);
    EXPECT_EQ(clfault::Calls("clEnqueueWriteBuffer"), view ? 0 : 1);
}

// A plain TEST, because the fixture would create the context again. The arguments are otherwise
// valid (2048 samples, a response of 4096), so the missing context is the only reason for the
// result of 1, and the output must stay untouched.
TEST(DeconvolutionWithoutContext, ReturnsOne) {
    CleanUpCL();
    std::vector<uint16_t> raw(2048, 1);
    std::vector<float> out(2048, 3.0f), h(8192, 0.0f);
    EXPECT_EQ(SetSensorSpectraAndChannels(h.data(), h.data() + 4096, 4096, 1), 1);
    EXPECT_EQ(Deconv(raw.data(), out.data(), 2048, 1, 0.0f), 1);
    EXPECT_EQ(DeconvInterp2D(raw.data(), out.data(), 2048, 1, 0.0f, 16, 0), 1);
    EXPECT_EQ(out, std::vector<float>(2048, 3.0f));
}

using Fault = testsupport::FaultCase;

// The context's Deconv object for `channels` with its signal buffer a view of the caller's array
// for each call (devices sharing host memory) or a persistent device copy; a change of form
// rebuilds the device objects and uploads sensorH again.
CLDeconv& DeconvForm(int32_t channels, bool view) {
    // The slot is a reference to the context's own pointer, so destroying and creating through it
    // changes the object that the next Deconv call will use.
    CLDeconv*& slot = KorvexGpu->deconv;
    if (slot != nullptr && slot->channels != channels) DestroyOperation(slot);
    if (slot == nullptr) slot = new CLDeconv(KorvexGpu, channels);
    SignalForm& form = TestAccess::Form(*slot);
    if (!form.known || form.viewsHost != view) {
        // Releasing drops the response buffer along with the signal buffer, so dirty must be set
        // or the rebuilt buffer would never receive sensorH. Release runs before Force, while the
        // form still describes the buffers being dropped.
        slot->Release();
        slot->dirty = true;
    }
    form.Force(view);
    return *slot;
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test:
// "view_read" selects the host view and "read" the device copy. Labels in the fault tables must
// keep that prefix.
bool ViewLabel(const char* label) { return std::string(label).rfind("view_", 0) == 0; }

class DeconvReports : public Deconvolution, public ::testing::WithParamInterface<Fault> {};

TEST_P(DeconvReports, OneReportThenRecovery) {
    const Fault& f = GetParam();
    // The counter lives across all cases of both tables, so 19 cases in one process use 11 to 29
    // channels and none finds an object of its own size left over.
    static int channels = 10;
    ++channels;  // a new object, which builds its device objects and uploads sensorH
    const std::vector<uint16_t> raw = RawRecording(2030, channels, 12);
    std::vector<float> out(static_cast<size_t>(channels) * 2048);
    // The context gets its own response back, so only the channel count changes. This must come
    // before DeconvForm, since a new channel count replaces the object and would lose the forced
    // form.
    ASSERT_EQ(SetSensorSpectraAndChannels(KorvexGpu->sensorH, KorvexGpu->sensorH + 4096, 4096, channels), 0);
    DeconvForm(channels, ViewLabel(f.label));
    testsupport::ExpectReportThenRecovery(f, [&] { return Deconv(raw.data(), out.data(), 2030, channels, 0.0f); });
    // In the view form the buffer refers to the local array raw, which dies with this test, so it
    // must be gone even after a call that failed halfway. A device copy may stay held.
    EXPECT_FALSE(TestAccess::Form(*KorvexGpu->deconv).viewsHost && KorvexGpu->deconv->obj_Out.held())
        << "no view of the caller's array outlives the call";
    // The object is destroyed so that its forced form and buffers do not reach the next test.
    DestroyOperation(KorvexGpu->deconv);
}

// The view is made by each call once PowerCorrection is set, and bound as argument 0.
INSTANTIATE_TEST_SUITE_P(
    HostView, DeconvReports,
    ::testing::Values(
        Fault{"view_response_buffer", "clCreateBuffer", 1, "Error: clCreateBuffer (obj_SensorH)\n", "korvexct_deconv"},
        Fault{"view_arg_response", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_SensorH)\n",
              "korvexct_deconv"},
        Fault{"view_arg_channels", "clSetKernelArg", 2, "Error: Setting kernel argument. (in_channels)\n",
              "korvexct_deconv"},
        Fault{"view_arg_power", "clSetKernelArg", 3, "Error: Setting kernel argument. (PowerCorrection)\n",
              "korvexct_deconv"},
        Fault{"view_signal_view", "clCreateBuffer", 2, "Error: clCreateBuffer (obj_pSigMat)\n", "korvexct_deconv"},
        Fault{"view_arg_signals", "clSetKernelArg", 4, "Error: Setting kernel argument. (obj_pSigMat)\n",
              "korvexct_deconv"},
        Fault{"view_write_response", "clEnqueueWriteBuffer", 1, "Error: clEnqueueWriteBuffer (obj_SensorH)\n",
              "korvexct_deconv"},
        Fault{"view_enqueue", "clEnqueueNDRangeKernel", 1, "Error: clEnqueueNDRangeKernel\n", "korvexct_setup"},
        Fault{"view_read", "clEnqueueReadBuffer", 1, "Error: clEnqueueReadBuffer failed. (clEnqueueReadBuffer)\n",
              "korvexct_setup"}),
    testsupport::FaultCaseName);

// The persistent signal buffer is created, bound and written first here, so the call numbers
// differ from the host view: obj_pSigMat is argument call 1 instead of 4, and the response is the
// second write instead of the only one.
INSTANTIATE_TEST_SUITE_P(
    DeviceCopy, DeconvReports,
    ::testing::Values(
        Fault{"signal_buffer", "clCreateBuffer", 1, "Error: clCreateBuffer (obj_pSigMat)\n", "korvexct_deconv"},
        Fault{"response_buffer", "clCreateBuffer", 2, "Error: clCreateBuffer (obj_SensorH)\n", "korvexct_deconv"},
        Fault{"arg_signals", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_pSigMat)\n", "korvexct_deconv"},
        Fault{"arg_response", "clSetKernelArg", 2, "Error: Setting kernel argument. (obj_SensorH)\n",
              "korvexct_deconv"},
        Fault{"arg_channels", "clSetKernelArg", 3, "Error: Setting kernel argument. (in_channels)\n",
              "korvexct_deconv"},
        Fault{"arg_power", "clSetKernelArg", 4, "Error: Setting kernel argument. (PowerCorrection)\n",
              "korvexct_deconv"},
        Fault{"write_signals", "clEnqueueWriteBuffer", 1, "Error: clEnqueueWriteBuffer (obj_pSigMat)\n",
              "korvexct_deconv"},
        Fault{"write_response", "clEnqueueWriteBuffer", 2, "Error: clEnqueueWriteBuffer (obj_SensorH)\n",
              "korvexct_deconv"},
        Fault{"enqueue", "clEnqueueNDRangeKernel", 1, "Error: clEnqueueNDRangeKernel\n", "korvexct_setup"},
        Fault{"read", "clEnqueueReadBuffer", 1, "Error: clEnqueueReadBuffer failed. (clEnqueueReadBuffer)\n",
              "korvexct_setup"}),
    testsupport::FaultCaseName);

// True selects the host view and false the device copy. The same parameter drives tests of both
// operation objects, so a case added to the suite runs for each of them.
class DeconvForms : public Deconvolution, public ::testing::WithParamInterface<bool> {};

// Replacing the object releases its persistent buffers; the view of the new object's call is
// released at the end of that call.
TEST_P(DeconvForms, DeconvReleaseReportsWhenTheObjectIsReplaced) {
    const bool view = GetParam();
    const std::vector<uint16_t> raw = RawRecording(2030, 2, 13), raw3 = RawRecording(2030, 3, 13);
    std::vector<float> out(2 * 2048), out3(3 * 2048);
    // The signal buffer is reported as obj_pSigMat when it is created but as obj_Out when it is
    // released. In the view form obj_Out comes last because it belongs to the new object's call;
    // in the copy form both names come from the old object.
    testsupport::ExpectReleaseReportsCarryOn(
        {view ? std::vector<std::string>{"obj_SensorH", "obj_Out"} : std::vector<std::string>{"obj_Out", "obj_SensorH"},
         "korvexct_deconv",
         [&] {
             DeconvForm(2, view);
             return Deconv(raw.data(), out.data(), 2030, 2, 0.0f);
         },
         [&] {
             // Asking for 3 channels destroys the 2-channel object inside DeconvForm, and that
             // produces the releases of its persistent buffers.
             DeconvForm(3, view);
             return Deconv(raw3.data(), out3.data(), 2030, 3, 0.0f);
         },
         [] { DestroyOperation(KorvexGpu->deconv); }});
}

TEST_P(DeconvForms, BothFormsGiveTheSameColumns) {
    const bool view = GetParam();
    const std::vector<float> h = Response(5);
    ASSERT_EQ(SetSensorSpectraAndChannels(h.data(), h.data() + 4096, 4096, 7), 0);
    const std::vector<uint16_t> raw = RawRecording(2030, 7, 16);
    std::vector<float> out(7 * 2048, -1.0f), conditioned(7 * 2048);
    // The form is forced after the response is set, because setting it for 7 channels can replace
    // the object.
    DeconvForm(7, view);
    ASSERT_EQ(Deconv(raw.data(), out.data(), 2030, 7, 2.0f), 0);
    ConditionSignals(raw.data(), 2030, 7, conditioned.data());
    // 0.5 is the correction for the power of 2 passed above.
    EXPECT_LT(RelativeMaxError(out, DeconvReference(conditioned, 7, h, 0.5f)), 5e-6);
    EXPECT_FALSE(KorvexGpu->deconv->obj_Out.held() && view);
    DestroyOperation(KorvexGpu->deconv);
}

INSTANTIATE_TEST_SUITE_P(SignalBuffer, DeconvForms, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "host_view" : "device_copy");
                         });

// The context's DeconvInterp2D object for `channels` in the given form of its signal buffer.
CLDeconvInterp2D& DeconvInterpForm(int32_t channels, bool view) {
    // Works on the context's pointer as DeconvForm does, but a change of form only marks the
    // object dirty here and releases nothing itself.
    CLDeconvInterp2D*& slot = KorvexGpu->deconvInterp2D;
    if (slot != nullptr && slot->channels != channels) DestroyOperation(slot);
    if (slot == nullptr) slot = new CLDeconvInterp2D(KorvexGpu, channels);
    SignalForm& form = TestAccess::Form(*slot);
    if (!form.known || form.viewsHost != view) slot->dirty = true;
    form.Force(view);
    return *slot;
}

class DeconvInterpReports : public Deconvolution, public ::testing::WithParamInterface<Fault> {};

TEST_P(DeconvInterpReports, OneReportThenRecovery) {
    const Fault& f = GetParam();
    // With 4 channels throughout, it is the output width that changes: the 31 cases of both tables
    // use 301 to 331 in one process, and the output array is sized to match.
    static int width = 300;
    ++width;  // new sizes every time: the call builds its device objects
    const std::vector<uint16_t> raw = RawRecording(2030, 4, 14);
    std::vector<float> out(static_cast<size_t>(width) * 4);
    DeconvInterpForm(4, ViewLabel(f.label));
    testsupport::ExpectReportThenRecovery(
        f, [&] { return DeconvInterp2D(raw.data(), out.data(), 2030, 4, 0.0f, width, 0); });
    // The same rule as for Deconv: a view of host memory may not stay held after the call, whether
    // it failed or recovered.
    EXPECT_FALSE(TestAccess::Form(*KorvexGpu->deconvInterp2D).viewsHost &&
                 TestAccess::Signals(*KorvexGpu->deconvInterp2D).held());
    DestroyOperation(KorvexGpu->deconvInterp2D);
}

// The view of the staging array is made by each call once PowerCorrection is set.
INSTANTIATE_TEST_SUITE_P(
    HostView, DeconvInterpReports,
    ::testing::Values(
        Fault{"view_response_buffer", "clCreateBuffer", 1, "Error: clCreateBuffer (obj_SensorH)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"view_column_image", "clCreateImage", 1, "clCreateImage failed. (obj_pSigMat)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"view_output_image", "clCreateImage", 2, "clCreateImage failed. (obj_Out)\n", "korvexct_DeconvInterp2D"},
        Fault{"view_arg_1", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_SensorH)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"view_arg_2", "clSetKernelArg", 2, "Error: Setting kernel argument. (in_channels)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"view_arg_3", "clSetKernelArg", 3, "Error: Setting kernel argument. (obj_Out)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"view_arg_4", "clSetKernelArg", 4, "Error: Setting kernel argument. (obj_pSigMat)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"view_arg_5", "clSetKernelArg", 5, "Error: Setting kernel argument. (Scale)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"view_arg_6", "clSetKernelArg", 6, "Error: Setting kernel argument. (in_oMN)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"view_arg_power", "clSetKernelArg", 7, "Error: Setting kernel argument. (PowerCorrection)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"view_signal_view", "clCreateBuffer", 2, "Error: clCreateBuffer (obj_MyBuffer)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"view_arg_signals", "clSetKernelArg", 8, "Error: Setting kernel argument. (obj_pSigMat)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"view_write_response", "clEnqueueWriteBuffer", 1, "Error: clEnqueueWriteBuffer (obj_SensorH)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"view_copy", "clEnqueueCopyBufferToImage", 1, "Error: clEnqueueCopyBufferToImage failed.\n",
              "korvexct_setup"},
        Fault{"view_read", "clEnqueueReadImage", 1, "Error: clEnqueueReadImage failed.\n", "korvexct_setup"}),
    testsupport::FaultCaseName);

// Two argument cases share the text obj_pSigMat and differ only in their call number: arg_1 binds
// the signal buffer and arg_5 the column image. The signal buffer itself is called obj_MyBuffer
// when it is created and obj_pSigMat when it is bound or written, so the texts must be kept
// exactly as they are.
INSTANTIATE_TEST_SUITE_P(
    DeviceCopy, DeconvInterpReports,
    ::testing::Values(
        Fault{"signal_buffer", "clCreateBuffer", 1, "Error: clCreateBuffer (obj_MyBuffer)\n", "korvexct_DeconvInterp2D"},
        Fault{"response_buffer", "clCreateBuffer", 2, "Error: clCreateBuffer (obj_SensorH)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"column_image", "clCreateImage", 1, "clCreateImage failed. (obj_pSigMat)\n", "korvexct_DeconvInterp2D"},
        Fault{"output_image", "clCreateImage", 2, "clCreateImage failed. (obj_Out)\n", "korvexct_DeconvInterp2D"},
        Fault{"arg_1", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_pSigMat)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"arg_2", "clSetKernelArg", 2, "Error: Setting kernel argument. (obj_SensorH)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"arg_3", "clSetKernelArg", 3, "Error: Setting kernel argument. (in_channels)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"arg_4", "clSetKernelArg", 4, "Error: Setting kernel argument. (obj_Out)\n", "korvexct_DeconvInterp2D"},
        Fault{"arg_5", "clSetKernelArg", 5, "Error: Setting kernel argument. (obj_pSigMat)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"arg_6", "clSetKernelArg", 6, "Error: Setting kernel argument. (Scale)\n", "korvexct_DeconvInterp2D"},
        Fault{"arg_7", "clSetKernelArg", 7, "Error: Setting kernel argument. (in_oMN)\n", "korvexct_DeconvInterp2D"},
        Fault{"arg_power", "clSetKernelArg", 8, "Error: Setting kernel argument. (PowerCorrection)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"write_signals", "clEnqueueWriteBuffer", 1, "Error: clEnqueueWriteBuffer (obj_pSigMat)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"write_response", "clEnqueueWriteBuffer", 2, "Error: clEnqueueWriteBuffer (obj_SensorH)\n",
              "korvexct_DeconvInterp2D"},
        Fault{"copy", "clEnqueueCopyBufferToImage", 1, "Error: clEnqueueCopyBufferToImage failed.\n",
              "korvexct_setup"},
        Fault{"read", "clEnqueueReadImage", 1, "Error: clEnqueueReadImage failed.\n", "korvexct_setup"}),
    testsupport::FaultCaseName);

// A rebuild releases the persistent objects in their order; the view of the staging array is
// released at the end of every call.
TEST_P(DeconvForms, DeconvInterpReleaseReports) {
    const bool view = GetParam();
    const std::vector<uint16_t> raw = RawRecording(2030, 4, 15);
    // Sized for the wider of the two calls, so both the 999 and the 1000 column results fit.
    std::vector<float> out(1000 * 4);
    // The step from 999 to 1000 columns makes the same object rebuild, so the second call needs no
    // new form. In the copy form obj_MyBuffer is released before the column image as part of the
    // rebuild; in the view form it comes last, when the call ends.
    testsupport::ExpectReleaseReportsCarryOn(
        {view ? std::vector<std::string>{"obj_Out", "obj_SensorH", "obj_pSigMat", "obj_MyBuffer"}
              : std::vector<std::string>{"obj_Out", "obj_SensorH", "obj_MyBuffer", "obj_pSigMat"},
         "korvexct_DeconvInterp2D",
         [&] {
             DeconvInterpForm(4, view);
             return DeconvInterp2D(raw.data(), out.data(), 2030, 4, 0.0f, 999, 0);
         },
         [&] { return DeconvInterp2D(raw.data(), out.data(), 2030, 4, 0.0f, 1000, 0); },
         [] { DestroyOperation(KorvexGpu->deconvInterp2D); }});
}

}  // namespace
