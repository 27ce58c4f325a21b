// The raw-to-image pipeline: the window computation against its worked example, the one-call
// reconstruction against the composition of host references (conditioning, a NumPy
// deconvolution, the window from first - 2, NumPy bilinear resampling, the host model of the
// back-projection geometry), its reuse rules and its report texts, each in both forms of the
// back-projection (the gather form and the windowed form of CPU devices).
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "BackProjectionForm.h"
#include "CLDIR.h"
#include "DestroyOperation.h"
#include "ClFault.h"
#include "FaultCases.h"
#include "MyGpu.h"
#include "ReconWindow.h"
#include "ReferenceBackProjection.h"
#include "SignalConditioning.h"
#include "TestAccess.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

using testsupport::Captured;
using testsupport::ReportRegex;

namespace {

constexpr BackProjectionForm kForms[] = {BackProjectionForm::Gather, BackProjectionForm::Window};

// The result becomes part of test names, which may hold only letters, digits and underscores.
std::string FormName(BackProjectionForm form) { return form == BackProjectionForm::Window ? "window" : "gather"; }

// The context's pipeline object in `slot` for `channels` (made here when absent or made for
// another channel count), running `form` from now on.
template <class Operation>
Operation& PipelineIn(Operation*& slot, int32_t channels, BackProjectionForm form) {
    // The slot is passed by reference, and the next line counts on finding it null after
    // DestroyOperation: an old pointer left there would be used again below.
    if (slot != nullptr && slot->channels != channels) DestroyOperation(slot);
    // The context's slot holds the new object from here on; the tests end its life with
    // DestroyOperation and not with delete, so that the slot never keeps a pointer to a dead
    // object.
    if (slot == nullptr) slot = new Operation(KorvexGpu, channels);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this function
    // returns a reference.
    EXPECT_EQ(slot->UseForm(form), 0);
    return *slot;
}

// A near and a far distance in metres, a speed of 1500 and a rate of 40e6 give 40e6 / 1500 =
// 26666.67 raw samples per metre, the factor behind the sample numbers in these tests. Fields not
// set here stay zero, among them power[0], which gives a scale of 1. The raw count of 2030 stays
// below the limit of 2048.
ReconParams Params(int32_t n, int32_t channels, int32_t N) {
    ReconParams p = {};
    p.near_distance = 0.02;
    p.far_distance = 0.06;
    p.c[0] = 1500.0;
    p.fs = 40e6;
    p.q = 1.0;
    p.raw_count = 2030;
    p.channels = channels;
    p.N = N;
    p.n = n;
    return p;
}

TEST(ReconWindowComputation, WorkedExample) {
    ReconParams p = Params(200, 256, 256);
    const ReconWindow w = ComputeReconWindow(p, p.c[0], p.power[0]);
    EXPECT_DOUBLE_EQ(w.width, 0.04);
    // The pitch divides by n - 1 = 199, since 200 pixel centres span 199 gaps, whereas dt below
    // divides by n = 200. The 5000 expected further down is the inverse of 1500 dt, that is 200 /
    // 0.04.
    EXPECT_DOUBLE_EQ(w.pitch, 0.04 / 199);
    EXPECT_NEAR(w.kfc, 26666.666666, 1e-5);
    EXPECT_DOUBLE_EQ(w.dt, 0.04 / (1500.0 * 200));
    // Between the trims: first 314, last 1818, count 283; then 283 mod 4 = 3 trims again, and the
    // back-projection counts from the sample the copied window starts at, two before the new first,
    // in steps of 1488 / 279 = 5.333 raw samples (exactly dt fs here).
    EXPECT_EQ(w.m_to_px, 5000.0f);
    EXPECT_EQ(w.initial_distance, 59.0f) << "(322 - 2) / 5.333 - 1";
    // The second trim drops three steps of 5.333 raw samples, 16 in all and so 8 from each end:
    // 314 + 8 = 322, and 1818 - 8 = 1810 for the last sample.
    EXPECT_EQ(w.first, 322);
    EXPECT_EQ(w.last, 1810);
    EXPECT_EQ(w.count, 280);
    // Both ends belong to the window, so it holds 1810 - 322 + 1 samples, one more than the 1488
    // intervals used for the step below.
    EXPECT_EQ(w.last - w.first + 1, 1489);
    EXPECT_EQ(w.scale, 1.0f);
    EXPECT_EQ(static_cast<float>(w.last - w.first) / static_cast<float>(w.count - 1), 1488.0f / 279.0f);
    // A power of 0 left the scale at 1 above; a power of 4 gives its inverse, 0.25.
    p.power[0] = 4.0;
    EXPECT_EQ(ComputeReconWindow(p, p.c[0], p.power[0]).scale, 0.25f);
}

// A conditioned column holds 2048 samples, so the window must not reach past them. The clamp comes
// before the trim, which is why the last sample ends at 2048 - 3 = 2045 and not on the limit
// itself.
TEST(ReconWindowComputation, FarEndIsClampedTo2048BeforeTrimming) {
    ReconParams p = Params(200, 256, 256);
    p.far_distance = 0.09;  // (0.09 + e) * kfc = 2787 raw samples: clamped to 2048
    const ReconWindow w = ComputeReconWindow(p, p.c[0], p.power[0]);
    // From first 147, last 2048 the first trim takes 3 samples from each end (count 204, a
    // multiple of 4, so no second trim).
    EXPECT_EQ(w.first, 150);
    EXPECT_EQ(w.last, 2045);
    EXPECT_EQ(w.count, 204);
}

// Makes a recording with the samples of a channel lying next to each other, channel after channel:
// sample k of channel c is at c * rawCount + k. Each channel has a base level of 30000, one pulse
// and noise. The same seed repeats the same data within one build, and different seeds give
// recordings that differ only in the noise.
std::vector<uint16_t> Recording(int32_t rawCount, int32_t channels, unsigned seed) {
    std::vector<uint16_t> raw(static_cast<size_t>(rawCount) * channels);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 200.0);
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t k = 0; k < rawCount; ++k) {
            // The pulse position swings once around the ring between samples 400 and 1200. With 4
            // channels, channel 0 has it at 800, channel 1 at 1200 and channel 3 at 400.
            const double arrival = 800.0 + 400.0 * std::sin(2 * M_PI * c / channels);
            // A Gaussian of width 8 times the scaled distance from its centre: negative before the
            // arrival, zero on it, positive after. The extremes lie 8 samples to either side, at
            // about 3000 * 0.607 = 1820 from the base level.
            const double pulse = 3000.0 * std::exp(-0.5 * std::pow((k - arrival) / 8.0, 2)) * (k - arrival) / 8.0;
            // The clamp has to come before the cast: a value outside 0 to 65535 would wrap around
            // in uint16_t and appear as a jump to the other end of the range.
            raw[static_cast<size_t>(c) * rawCount + k] =
                static_cast<uint16_t>(std::lround(std::clamp(30000.0 + pulse + noise(rng), 0.0, 65535.0)));
        }
    return raw;
}

// Sensor coordinates stored row by row: N values of the first coordinate, then N of the second
// and, with three rows, N of the third. The sensors are spread evenly on a circle of radius 0.04.
// At least two rows are required, since the second is written without a check.
std::vector<float> Ring(int32_t N, int rows) {
    std::vector<float> s(static_cast<size_t>(rows) * N, 0.0f);
    for (int j = 0; j < N; ++j) {
        s[j] = static_cast<float>(0.04 * std::cos(2 * M_PI * j / N));
        s[N + j] = static_cast<float>(0.04 * std::sin(2 * M_PI * j / N));
        // The third coordinate repeats 0, 0.0005, 0.001, 0.0015, so neighbouring sensors lie at
        // different heights and a 3-D result that ignored this row would differ.
        if (rows == 3) s[2 * N + j] = 0.0005f * (j % 4);
    }
    return s;
}

// A smooth band-pass spectrum of 4096 bins, with the 4096 real parts first and the 4096 imaginary
// parts after them. SetUp passes the two halves as separate pointers, while the deconvolution
// reference gets the whole array as one file, so both depend on this layout.
std::vector<float> BandResponse() {
    std::vector<float> h(8192, 0.0f);
    for (int k = 0; k < 4096; ++k) {
        // Folds the bin number into a frequency from 0 to 0.5: bins 1 and 4095 both give 1 / 4096.
        // The band is centred on 0.06, near bin 246 and its mirror bin 3850.
        const double f = std::min(k, 4096 - k) / 4096.0;
        h[k] = static_cast<float>(std::exp(-std::pow((f - 0.06) / 0.05, 2)));
        // Uses the real part written on the line before, so the two assignments cannot change
        // places.
        h[4096 + k] = static_cast<float>(0.2 * std::sin(50.0 * f) * h[k]);
    }
    return h;
}

// Every test of this fixture starts with a context, cleared fault counters and the band response
// set for a single channel. The tests here use other channel counts, so the pipeline object they
// work with is made or replaced during the test. The response stays in a member because some tests
// compute with it or set it again.
class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureContext();
        // Clearing before and after each test keeps an armed fault or an old call count from
        // reaching the next one, whichever way a test ends.
        clfault::Reset();
        response = BandResponse();
        ASSERT_EQ(SetSensorSpectraAndChannels(response.data(), response.data() + 4096, 4096, 1), 0);
    }
    void TearDown() override { clfault::Reset(); }
    std::vector<float> response;
};

// One row of the reference comparison. The label is a bare pointer, so its text has to outlive the
// case; PipelineCases arranges that. N is the number of sensors after resampling and may differ
// from the number of recorded channels.
struct PipelineCase {
    const char* label;
    int32_t n, channels, N, rows;
    double power;
    BackProjectionForm form;
};

class PipelineAgainstReferences : public Pipeline, public ::testing::WithParamInterface<PipelineCase> {};

// Runs the one-call reconstruction and then repeats its stages on the host, each fed with the
// result of the one before: conditioning, deconvolution, cutting the window, resampling,
// back-projection. Only the final image is compared, so a failure says that some stage differs but
// not which one.
TEST_P(PipelineAgainstReferences, EqualsTheCompositionOfHostReferences) {
    const PipelineCase& c = GetParam();
    ReconParams p = Params(c.n, c.channels, c.N);
    p.power[0] = c.power;
    const std::vector<uint16_t> raw = Recording(p.raw_count, c.channels, 3);
    const std::vector<float> sensor = Ring(c.N, c.rows);
    std::vector<float> recon(static_cast<size_t>(c.n) * c.n);
    // The object goes into its slot before the entry function runs. Because its channel count
    // matches the parameters, the call keeps it and so runs the form asked for here.
    if (c.rows == 3)
        PipelineIn(KorvexGpu->dir3D, c.channels, c.form);
    else
        PipelineIn(KorvexGpu->dir2D, c.channels, c.form);
    auto entry = c.rows == 3 ? DeconvInterpRecon3D : DeconvInterpRecon2D;
    ASSERT_EQ(entry(recon.data(), raw.data(), sensor.data(), &p), 0);

    // Host references, step by step.
    const ReconWindow w = ComputeReconWindow(p, p.c[0], p.power[0]);
    // Conditioned columns are 2048 samples long whatever the raw count is: 2030 raw samples per
    // channel come in, 2048 go out.
    std::vector<float> conditioned(static_cast<size_t>(c.channels) * 2048);
    ConditionSignals(raw.data(), p.raw_count, c.channels, conditioned.data());
    testsupport::ScratchDir dir;
    testsupport::WriteRaw(dir.File("x.f32"), conditioned);
    testsupport::WriteRaw(dir.File("h.f32"), response);
    char pc[64];
    // Nine significant digits are enough to carry any float through text and back unchanged, so
    // the script gets exactly the scale that the window computation returned.
    std::snprintf(pc, sizeof(pc), "%.9g", static_cast<double>(w.scale));
    ASSERT_TRUE(testsupport::RunOracle("deconv.py", {dir.File("x.f32"), std::to_string(c.channels), dir.File("h.f32"),
                                                     pc, dir.File("y.f64")}));
    const std::vector<double> deconvolved = testsupport::ReadRaw<double>(dir.File("y.f64"));
    const int32_t length = w.last - w.first + 1;
    std::vector<float> windowed(static_cast<size_t>(length) * c.channels);
    // Copies the window out of every 2048-sample column, starting two samples before its first.
    // For a first sample of 322 and a length of 1489 this reads indices 320 to 1808. A start at
    // the first sample itself would shift every signal by two raw samples against the device.
    for (int32_t ch = 0; ch < c.channels; ++ch)
        for (int32_t k = 0; k < length; ++k)
            windowed[static_cast<size_t>(ch) * length + k] =
                static_cast<float>(deconvolved[static_cast<size_t>(ch) * 2048 + (w.first - 2) + k]);
    testsupport::WriteRaw(dir.File("w.f32"), windowed);
    // Resamples in both directions at once: length samples become w.count, and the recorded
    // channels become N sensors. For the 200-pixel case that is 1489 x 256 to 280 x 256.
    ASSERT_TRUE(testsupport::RunOracle("bilinear.py", {dir.File("w.f32"), std::to_string(length),
                                                       std::to_string(c.channels), std::to_string(w.count),
                                                       std::to_string(c.N), dir.File("r.f64")}));
    const std::vector<double> resampled64 = testsupport::ReadRaw<double>(dir.File("r.f64"));
    // Narrowed to float because the reference back-projection takes its signals and its sensors in
    // single precision.
    const std::vector<float> resampled(resampled64.begin(), resampled64.end());
    testsupport::BackProjectionCase geometry{c.n, static_cast<float>(w.pitch), w.m_to_px, w.initial_distance,
                                             w.count, c.N, c.rows};
    // The reference gives a lowest and a highest accepted value for each pixel instead of a single
    // number, which leaves room for rounding.
    const testsupport::PixelBounds bounds = testsupport::ReferenceBackProjection(geometry, resampled, sensor);
    int bad = -1;
    // A fraction of exactly 0 means that no pixel may leave its bounds. The index stays -1 when
    // nothing is reported, so the message checks it before using it as a subscript.
    EXPECT_EQ(testsupport::OutOfBoundsFraction(recon, bounds, &bad), 0.0)
        << "pixel " << bad << ": " << (bad >= 0 ? recon[bad] : 0) << " vs [" << (bad >= 0 ? bounds.low[bad] : 0) << ", "
        << (bad >= 0 ? bounds.high[bad] : 0) << "]";
}

// Crosses the three sizes with both forms. They cover equal channel and sensor counts, more
// sensors than channels together with a power other than 0, and an odd channel count with three
// sensor rows.
std::vector<PipelineCase> PipelineCases() {
    std::vector<PipelineCase> cases;
    // The cases keep only c_str() pointers, so the strings must survive this function; hence the
    // static vector.
    static std::vector<std::string> labels;
    // The capacity has to cover 2 forms x 3 sizes = 6 labels. If the vector grew while being
    // filled, its strings would move and the pointers taken from earlier ones could dangle, so a
    // further case needs a larger number here.
    labels.reserve(6);
    for (BackProjectionForm form : kForms)
        for (PipelineCase c : {PipelineCase{"n200_256_channels", 200, 256, 256, 2, 0.0, form},
                               PipelineCase{"n64_more_sensors_than_channels", 64, 128, 256, 2, 2.0, form},
                               PipelineCase{"n48_3d_odd_channels", 48, 33, 33, 3, 0.0, form}}) {
            // Gives for example "gather_n200_256_channels"; the form in front keeps the names of
            // the two runs of one size apart.
            labels.push_back(FormName(form) + "_" + c.label);
            c.label = labels.back().c_str();
            cases.push_back(c);
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, PipelineAgainstReferences, ::testing::ValuesIn(PipelineCases()),
                         [](const ::testing::TestParamInfo<PipelineCase>& info) { return std::string(info.param.label); });

// Both forms of the pipeline (the gather form through the window image and "interp2d"; the CPU
// form resampling the columns themselves with "interp2dColumns" before the windowed
// back-projection) resample to the same values and sum them in the same order: the same image
// to the bit, with sensor counts past a chunk of 256 and with partial steps of 16 and 8,
// image sides that leave blocks across the edge, in 2-D and 3-D.
struct FormsCase {
    const char* label;
    int32_t n, channels, N, rows;
};

class PipelineFormsAgree : public Pipeline, public ::testing::WithParamInterface<FormsCase> {};

TEST_P(PipelineFormsAgree, BothFormsGiveTheSameBits) {
    const FormsCase& c = GetParam();
    const ReconParams p = Params(c.n, c.channels, c.N);
    const std::vector<uint16_t> raw = Recording(p.raw_count, c.channels, 17);
    const std::vector<float> sensor = Ring(c.N, c.rows);
    std::vector<float> images[2];
    for (BackProjectionForm form : kForms) {
        // The form itself is the index into the pair of images, which works as long as the two
        // enumerators have the values 0 and 1.
        std::vector<float>& image = images[static_cast<int>(form)];
        // NaN marks pixels that were not written. It is unequal even to itself, so one untouched
        // pixel makes the comparison at the end fail, even if both forms missed the same one.
        image.assign(static_cast<size_t>(c.n) * c.n, NAN);
        if (c.rows == 3) {
            PipelineIn(KorvexGpu->dir3D, c.channels, form);
            ASSERT_EQ(DeconvInterpRecon3D(image.data(), raw.data(), sensor.data(), &p), 0) << FormName(form);
        } else {
            PipelineIn(KorvexGpu->dir2D, c.channels, form);
            ASSERT_EQ(DeconvInterpRecon2D(image.data(), raw.data(), sensor.data(), &p), 0) << FormName(form);
        }
    }
    // Two blank images would agree as well, so at least one pixel must differ from zero before the
    // equality means anything.
    EXPECT_TRUE(std::any_of(images[0].begin(), images[0].end(), [](float v) { return v != 0.0f; }));
    EXPECT_EQ(images[0], images[1]);
}

// The sensor counts split as 300 = 256 + 44, 523 = 2 * 256 + 11 and 27 = 16 + 8 + 3. The sides 61,
// 130 and 45 are not multiples of the 4-pixel block and leave 1, 2 and 1 pixels in the last one,
// while 200 divides evenly.
INSTANTIATE_TEST_SUITE_P(Table, PipelineFormsAgree,
                         ::testing::Values(FormsCase{"2d_n200_256_channels", 200, 256, 256, 2},
                                           FormsCase{"2d_n61_64_channels_N300", 61, 64, 300, 2},
                                           FormsCase{"3d_n130_128_channels_N523", 130, 128, 523, 3},
                                           FormsCase{"2d_n45_27_channels", 45, 27, 27, 2}),
                         [](const ::testing::TestParamInfo<FormsCase>& info) { return std::string(info.param.label); });

// Counts OpenCL calls to show what a pipeline object keeps between calls. The first call builds
// everything, the second has the same parameters and new raw data, and the third changes only the
// image side. The counters are cleared before each call that is measured.
TEST_F(Pipeline, IdenticalSecondCallRebuildsNothingAndUploadsOnlyRawData) {
    ReconParams p = Params(100, 64, 64);
    const std::vector<float> sensor = Ring(64, 2);
    std::vector<float> a(100 * 100), b(100 * 100);
    // Two seeds, so that the images can differ; with equal data the inequality further down could
    // not show that the second recording reached the device.
    const std::vector<uint16_t> first = Recording(2030, 64, 4), second = Recording(2030, 64, 5);
    ASSERT_EQ(DeconvInterpRecon2D(a.data(), first.data(), sensor.data(), &p), 0);
    clfault::Reset();
    ASSERT_EQ(DeconvInterpRecon2D(b.data(), second.data(), sensor.data(), &p), 0);
    // The conditioned raw data are written, or viewed in place through a buffer made for the
    // call and bound to "deconv"; the device holds the same sensor rows.
    // The window form also places the column kernel's window (and binds the view to it).
    const bool view = TestAccess::Form(*KorvexGpu->dir2D).viewsHost;
    const bool window = TestAccess::BackProjection(*KorvexGpu->dir2D).Form() == BackProjectionForm::Window;
    EXPECT_EQ(clfault::Calls("clCreateImage"), 0);
    EXPECT_EQ(clfault::Calls("clCreateBuffer"), view ? 1 : 0);
    // Gather form: PowerCorrection, plus the binding of a view if there is one, so 1 or 2. The
    // window form adds the window argument of the column kernel and the binding of the view to
    // that kernel, which makes 2 or 4.
    EXPECT_EQ(clfault::Calls("clSetKernelArg"), (view ? 2 : 1) + (window ? (view ? 2 : 1) : 0))
        << "PowerCorrection (and the view)";
    EXPECT_EQ(clfault::Calls("clEnqueueWriteBuffer"), view ? 0 : 1);
    EXPECT_NE(a, b);
    // A new image side rebuilds all eight device objects (five in the window form).
    p.n = 101;
    std::vector<float> c(101 * 101);
    clfault::Reset();
    ASSERT_EQ(DeconvInterpRecon2D(c.data(), second.data(), sensor.data(), &p), 0);
    // The sum is the same for both signal forms. With a device copy the signal buffer is one of
    // the persistent objects released by the rebuild; with a view it is the buffer made for this
    // call and released at its end. The window form does without the window buffer and the two
    // images, 8 - 3 = 5.
    EXPECT_EQ(clfault::Calls("clReleaseMemObject"), window ? 5 : 8);
    EXPECT_EQ(clfault::Calls("clCreateBuffer") + clfault::Calls("clCreateImage"), window ? 5 : 8);
    // Two writes for the response and the sensor rows, and a third for the raw data when they are
    // not viewed in place.
    EXPECT_EQ(clfault::Calls("clEnqueueWriteBuffer"), view ? 2 : 3)
        << "the response and the sensor rows are uploaded again after a rebuild";
}

TEST_F(Pipeline, ChannelChangeReplacesTheObject) {
    ReconParams p = Params(40, 16, 16);
    const std::vector<float> sensor = Ring(16, 2);
    std::vector<float> recon(40 * 40);
    ASSERT_EQ(DeconvInterpRecon2D(recon.data(), Recording(2030, 16, 6).data(), sensor.data(), &p), 0);
    EXPECT_EQ(KorvexGpu->dir2D->channels, 16);
    // Only the number of recorded channels changes. N stays 16, so the same sensor rows still fit.
    p.channels = 20;
    clfault::Reset();
    ASSERT_EQ(DeconvInterpRecon2D(recon.data(), Recording(2030, 20, 6).data(), sensor.data(), &p), 0);
    EXPECT_EQ(KorvexGpu->dir2D->channels, 20);
    // Read after the call, because the object asked is the new one; the object of the first call
    // is gone by now.
    const bool window = TestAccess::BackProjection(*KorvexGpu->dir2D).Form() == BackProjectionForm::Window;
    EXPECT_EQ(clfault::Calls("clReleaseMemObject"), window ? 5 : 8);
    // The old object's four kernels, and the new object's gather kernel when it settles on the
    // window form.
    EXPECT_EQ(clfault::Calls("clReleaseKernel"), window ? 5 : 4);
    // New spectra with another channel count replace it too, and mark the next call to upload them.
    ASSERT_EQ(SetSensorSpectraAndChannels(response.data(), response.data() + 4096, 4096, 24), 0);
    EXPECT_EQ(KorvexGpu->dir2D->channels, 24);
    EXPECT_TRUE(KorvexGpu->dir2D->dirty);
}

// Windows that begin at the sensor: the computed first sample would be 0 or 1, and the window is
// copied from two samples before it.  Every near distance from the sensor up across that edge
// reconstructs, in 2-D and 3-D.
TEST_F(Pipeline, EveryWindowNearTheSensorReconstructs) {
    // Kept small because the loops below run 25 near distances for each of two row counts, 50
    // reconstructions in all.
    const int32_t channels = 8, N = 8, n = 24;
    const std::vector<uint16_t> raw = Recording(2030, channels, 21);
    for (int rows : {2, 3}) {
        const std::vector<float> sensor = Ring(N, rows);
        // Steps of 0.125 are exact in binary, so the loop ends on 3.0 precisely. Each step moves
        // the near end by 0.125e-3 * 26666.67 = 3.33 raw samples.
        for (double nearMm = 0.0; nearMm <= 3.0; nearMm += 0.125) {
            ReconParams p = Params(n, channels, N);
            p.near_distance = nearMm * 1e-3;
            // The far end moves along with the near end, so the width stays at 0.02 and only the
            // position of the window changes.
            p.far_distance = p.near_distance + 0.02;
            const ReconWindow w = ComputeReconWindow(p, p.c[0], 0.0);
            // The copy begins at first - 2; any smaller value would make it start before the
            // beginning of the column.
            EXPECT_GE(w.first, 2) << nearMm;
            std::vector<float> recon(n * n, NAN);
            std::string out;
            const int result = rows == 2 ? DeconvInterpRecon2D(recon.data(), raw.data(), sensor.data(), &p)
                                         : DeconvInterpRecon3D(recon.data(), raw.data(), sensor.data(), &p);
            ASSERT_EQ(result, 0) << "near " << nearMm << " mm, " << rows << " rows, first " << w.first;
            EXPECT_TRUE(std::all_of(recon.begin(), recon.end(), [](float v) { return std::isfinite(v); })) << nearMm;
        }
    }
}

// One resampled sensor: its resampling takes the first channel (no division by N - 1), so the
// image is the back-projection of one finite signal.
TEST_F(Pipeline, OneResampledSensorGivesAFiniteImage) {
    // Four recorded channels and one sensor: a step of (channels - 1) / (N - 1) would be 3 / 0
    // here.
    ReconParams p = Params(20, 4, 1);
    const std::vector<uint16_t> raw = Recording(2030, 4, 22);
    const std::vector<float> sensor = Ring(1, 2);
    std::vector<float> recon(20 * 20, NAN);
    ASSERT_EQ(DeconvInterpRecon2D(recon.data(), raw.data(), sensor.data(), &p), 0);
    EXPECT_TRUE(std::all_of(recon.begin(), recon.end(), [](float v) { return std::isfinite(v); }));
    // A blank image would pass the finiteness check too, so some pixel must also be different from
    // zero.
    EXPECT_TRUE(std::any_of(recon.begin(), recon.end(), [](float v) { return v != 0.0f; }));
    // A step of 0 along the channels keeps the single sensor on the first channel.
    EXPECT_EQ(TestAccess::Resampling(*KorvexGpu->dir2D).Scale.s[1], 0.0f);
}

TEST_F(Pipeline, RawCountAbove2048IsRefusedWithALine) {
    ReconParams p = Params(40, 8, 8);
    // One more than the largest accepted count. The raw array below really holds 2049 samples for
    // each of the 8 channels, so its size matches the parameters that are refused.
    p.raw_count = 2049;
    std::vector<uint16_t> raw(2049 * 8, 1);
    std::vector<float> recon(40 * 40, 4.0f), sensor = Ring(8, 2);
    int result = 0;
    // The whole captured output must equal this one line: a second report or any extra text fails
    // the test as well.
    EXPECT_EQ(Captured([&] { result = DeconvInterpRecon2D(recon.data(), raw.data(), sensor.data(), &p); }),
              "Error: raw recordings hold at most 2048 samples per channel\n");
    EXPECT_EQ(result, 1);
    // The image was filled with 4 beforehand; finding it unchanged shows that the refusal came
    // before anything was written to the caller's memory.
    EXPECT_EQ(recon, std::vector<float>(40 * 40, 4.0f));
}

// A plain TEST, since the fixture would set up the very context that has to be absent here. Both
// entry functions must return 1 and leave the image as it was. Tests of the fixture that run later
// call EnsureContext in their SetUp.
TEST(PipelineWithoutContext, ReturnsOne) {
    CleanUpCL();
    ReconParams p = Params(4, 2, 2);
    std::vector<uint16_t> raw(2030 * 2, 1);
    // Room for a 4 x 4 image and for two sensors with three rows, so the same arrays serve the 2-D
    // and the 3-D call.
    std::vector<float> recon(16, 2.0f), sensor(6);
    EXPECT_EQ(DeconvInterpRecon2D(recon.data(), raw.data(), sensor.data(), &p), 1);
    EXPECT_EQ(DeconvInterpRecon3D(recon.data(), raw.data(), sensor.data(), &p), 1);
    EXPECT_EQ(recon, std::vector<float>(16, 2.0f));
}

using Fault = testsupport::FaultCase;

// The context's 2-D pipeline object for `channels` in the given form of its signal buffer (a
// view of the staging array for each call, or a persistent device copy) and of its
// back-projection.
CLDIR2D& PipelineForm(int32_t channels, bool view, BackProjectionForm form) {
    // Uses the same slot as the entry function, so the next reconstruction with this channel count
    // runs on exactly this object.
    CLDIR2D& op = PipelineIn(KorvexGpu->dir2D, channels, form);
    SignalForm& signalForm = TestAccess::Form(op);
    // The two signal forms keep different sets of persistent objects, so a change, or a form not
    // settled yet, marks the object for a rebuild. The comparison must come before Force, which
    // settles the form and would hide the difference.
    if (!signalForm.known || signalForm.viewsHost != view) op.dirty = true;
    signalForm.Force(view);
    return op;
}

class PipelineReports : public Pipeline,
                        public ::testing::WithParamInterface<std::tuple<Fault, BackProjectionForm>> {};

// Joins the fault's label and the form, for example "view_arg_1_gather". The labels repeat between
// the tables, and the form in the name tells the runs apart.
std::string FaultAndFormName(const ::testing::TestParamInfo<std::tuple<Fault, BackProjectionForm>>& info) {
    return std::string(std::get<0>(info.param).label) + "_" + FormName(std::get<1>(info.param));
}

// One table for each form of the pipeline (the windowed back-projection takes the gather kernel's
// arguments, but the CPU form resamples the columns with one kernel of its own).
TEST_P(PipelineReports, OneReportThenRecovery) {
    const Fault& f = std::get<0>(GetParam());
    // Static, so the count goes on from case to case within one run of the program: the first case
    // uses side 31, the next 32. Each case then has a side that no earlier one had.
    static int side = 30;
    ReconParams p = Params(++side, 6, 6);  // a new side: the call builds its device objects
    const std::vector<uint16_t> raw = Recording(2030, 6, 7);
    const std::vector<float> sensor = Ring(6, 2);
    // Sized after the increment above, so the image always matches the side stored in the
    // parameters.
    std::vector<float> recon(static_cast<size_t>(side) * side);
    // The label decides the signal form: rfind with position 0 finds "view_" only at the very
    // start. A new entry in a view table therefore needs that prefix, or it would run with a
    // device copy and its call numbers would no longer fit.
    PipelineForm(6, std::string(f.label).rfind("view_", 0) == 0, std::get<1>(GetParam()));
    // The same call serves for the failure and for the recovery, so after the fault the object has
    // to be able to finish the reconstruction with unchanged arguments.
    testsupport::ExpectReportThenRecovery(
        f, [&] { return DeconvInterpRecon2D(recon.data(), raw.data(), sensor.data(), &p); });
    // With a view of the staging array, no signal buffer may be left once the call is over, even
    // though one of the calls failed on the way.
    EXPECT_FALSE(TestAccess::Form(*KorvexGpu->dir2D).viewsHost &&
                 TestAccess::SignalBuffer(*KorvexGpu->dir2D).held());
    // Removes the object together with its forced signal form, so the next case starts from a new
    // one.
    DestroyOperation(KorvexGpu->dir2D);
}

// With a view of the staging array the persistent objects start with the response; each call
// makes the view once PowerCorrection is set and binds it to "deconv".
INSTANTIATE_TEST_SUITE_P(
    HostView, PipelineReports,
    ::testing::Combine(::testing::Values(
        Fault{"view_response_buffer", "clCreateBuffer", 1, "Error: clCreateBuffer (obj_SensorH)\n", "korvexct_dir"},
        Fault{"view_window_buffer", "clCreateBuffer", 2, "Error: clCreateBuffer (obj_sigRoI_v)\n", "korvexct_dir"},
        Fault{"view_window_image", "clCreateImage", 1, "clCreateImage failed. (obj_input_v)\n", "korvexct_dir"},
        Fault{"view_resampled_image", "clCreateImage", 2, "clCreateImage failed. (obj_output_v)\n", "korvexct_dir"},
        Fault{"view_signal_matrix", "clCreateBuffer", 3, "Error: clCreateBuffer (obj_pSigMat_v)\n", "korvexct_dir"},
        Fault{"view_sensor_buffer", "clCreateBuffer", 4, "Error: clCreateBuffer (obj_Sensor)\n", "korvexct_dir"},
        Fault{"view_output_buffer", "clCreateBuffer", 5, "Error: clCreateBuffer (obj_recon)\n", "korvexct_dir"},
        Fault{"view_arg_1", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_SensorH)\n", "korvexct_dir"},
        Fault{"view_arg_2", "clSetKernelArg", 2, "Error: Setting kernel argument. (in_channels)\n", "korvexct_dir"},
        Fault{"view_arg_3", "clSetKernelArg", 3, "Error: Setting kernel argument. (obj_output_v)\n", "korvexct_dir"},
        Fault{"view_arg_4", "clSetKernelArg", 4, "Error: Setting kernel argument. (obj_input_v)\n", "korvexct_dir"},
        Fault{"view_arg_5", "clSetKernelArg", 5, "Error: Setting kernel argument. (Scale)\n", "korvexct_dir"},
        Fault{"view_arg_6", "clSetKernelArg", 6, "Error: Setting kernel argument. (in_oMN)\n", "korvexct_dir"},
        Fault{"view_arg_7", "clSetKernelArg", 7, "Error: Setting kernel argument. (obj_recon)\n", "korvexct_dir"},
        Fault{"view_arg_8", "clSetKernelArg", 8, "Error: Setting kernel argument. (obj_pSigMat)\n", "korvexct_dir"},
        Fault{"view_arg_9", "clSetKernelArg", 9, "Error: Setting kernel argument. (obj_Sensor)\n", "korvexct_dir"},
        Fault{"view_arg_10", "clSetKernelArg", 10, "Error: Setting kernel argument. (in_n)\n", "korvexct_dir"},
        Fault{"view_arg_11", "clSetKernelArg", 11, "Error: Setting kernel argument. (in_dx)\n", "korvexct_dir"},
        Fault{"view_arg_12", "clSetKernelArg", 12, "Error: Setting kernel argument. (in_m_to_px)\n", "korvexct_dir"},
        Fault{"view_arg_13", "clSetKernelArg", 13, "Error: Setting kernel argument. (in_initial_distance)\n",
              "korvexct_dir"},
        Fault{"view_arg_14", "clSetKernelArg", 14, "Error: Setting kernel argument. (in_M_N)\n", "korvexct_dir"},
        Fault{"view_arg_power", "clSetKernelArg", 15, "Error: Setting kernel argument. (PowerCorrection)\n",
              "korvexct_dir"},
        Fault{"view_signal_view", "clCreateBuffer", 6, "Error: clCreateBuffer (obj_sigInOut)\n", "korvexct_dir"},
        Fault{"view_arg_signals", "clSetKernelArg", 16, "Error: Setting kernel argument. (obj_sigInOut)\n",
              "korvexct_dir"},
        Fault{"view_write_response", "clEnqueueWriteBuffer", 1, "Error: clEnqueueWriteBuffer (obj_SensorH)\n",
              "korvexct_dir"},
        Fault{"view_write_sensors", "clEnqueueWriteBuffer", 2, "Error: clEnqueueWriteBuffer (obj_Sensor)\n",
              "korvexct_dir"},
        Fault{"view_window_copy", "clEnqueueCopyBufferRect", 1, "Error: clEnqueueCopyBufferRect failed.\n",
              "korvexct_setup"},
        Fault{"view_window_to_image", "clEnqueueCopyBufferToImage", 1, "Error: clEnqueueCopyBufferToImage failed.\n",
              "korvexct_setup"},
        Fault{"view_resampled_to_buffer", "clEnqueueCopyImageToBuffer", 1,
              "Error: clEnqueueCopyImageToBuffer failed.\n", "korvexct_setup"},
        Fault{"view_kernel", "clEnqueueNDRangeKernel", 2, "Error: clEnqueueNDRangeKernel\n", "korvexct_setup"},
        Fault{"view_read", "clEnqueueReadBuffer", 1, "Error: clEnqueueReadBuffer failed. (clEnqueueReadBuffer)\n",
              "korvexct_setup"}),
                       ::testing::Values(BackProjectionForm::Gather)),
    FaultAndFormName);

// The window form resamples the columns themselves: no window buffer, no images, no copies; the
// column kernel's arguments come between the deconvolution's and the back-projection's, its
// window (where the window starts in the columns) is set on every call before its launch.
INSTANTIATE_TEST_SUITE_P(
    HostViewWindow, PipelineReports,
    ::testing::Combine(::testing::Values(
        Fault{"view_response_buffer", "clCreateBuffer", 1, "Error: clCreateBuffer (obj_SensorH)\n", "korvexct_dir"},
        Fault{"view_signal_matrix", "clCreateBuffer", 2, "Error: clCreateBuffer (obj_pSigMat_v)\n", "korvexct_dir"},
        Fault{"view_sensor_buffer", "clCreateBuffer", 3, "Error: clCreateBuffer (obj_Sensor)\n", "korvexct_dir"},
        Fault{"view_output_buffer", "clCreateBuffer", 4, "Error: clCreateBuffer (obj_recon)\n", "korvexct_dir"},
        Fault{"view_arg_1", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_SensorH)\n", "korvexct_dir"},
        Fault{"view_arg_2", "clSetKernelArg", 2, "Error: Setting kernel argument. (in_channels)\n", "korvexct_dir"},
        Fault{"view_arg_3", "clSetKernelArg", 3, "Error: Setting kernel argument. (obj_pSigMat_v)\n", "korvexct_dir"},
        Fault{"view_arg_4", "clSetKernelArg", 4, "Error: Setting kernel argument. (Scale)\n", "korvexct_dir"},
        Fault{"view_arg_5", "clSetKernelArg", 5, "Error: Setting kernel argument. (in_oMN)\n", "korvexct_dir"},
        Fault{"view_arg_6", "clSetKernelArg", 6, "Error: Setting kernel argument. (window)\n", "korvexct_dir"},
        Fault{"view_arg_7", "clSetKernelArg", 7, "Error: Setting kernel argument. (obj_recon)\n", "korvexct_dir"},
        Fault{"view_arg_8", "clSetKernelArg", 8, "Error: Setting kernel argument. (obj_pSigMat)\n", "korvexct_dir"},
        Fault{"view_arg_9", "clSetKernelArg", 9, "Error: Setting kernel argument. (obj_Sensor)\n", "korvexct_dir"},
        Fault{"view_arg_10", "clSetKernelArg", 10, "Error: Setting kernel argument. (in_n)\n", "korvexct_dir"},
        Fault{"view_arg_11", "clSetKernelArg", 11, "Error: Setting kernel argument. (in_dx)\n", "korvexct_dir"},
        Fault{"view_arg_12", "clSetKernelArg", 12, "Error: Setting kernel argument. (in_m_to_px)\n", "korvexct_dir"},
        Fault{"view_arg_13", "clSetKernelArg", 13, "Error: Setting kernel argument. (in_initial_distance)\n",
              "korvexct_dir"},
        Fault{"view_arg_14", "clSetKernelArg", 14, "Error: Setting kernel argument. (in_M_N)\n", "korvexct_dir"},
        Fault{"view_arg_power", "clSetKernelArg", 15, "Error: Setting kernel argument. (PowerCorrection)\n",
              "korvexct_dir"},
        Fault{"view_signal_view", "clCreateBuffer", 5, "Error: clCreateBuffer (obj_sigInOut)\n", "korvexct_dir"},
        Fault{"view_arg_signals", "clSetKernelArg", 16, "Error: Setting kernel argument. (obj_sigInOut)\n",
              "korvexct_dir"},
        Fault{"view_arg_column_signals", "clSetKernelArg", 17, "Error: Setting kernel argument. (obj_sigInOut)\n",
              "korvexct_dir"},
        Fault{"view_write_response", "clEnqueueWriteBuffer", 1, "Error: clEnqueueWriteBuffer (obj_SensorH)\n",
              "korvexct_dir"},
        Fault{"view_write_sensors", "clEnqueueWriteBuffer", 2, "Error: clEnqueueWriteBuffer (obj_Sensor)\n",
              "korvexct_dir"},
        Fault{"view_column_window", "clSetKernelArg", 18, "Error: Setting kernel argument. (window)\n",
              "korvexct_dir"},
        Fault{"view_column_kernel", "clEnqueueNDRangeKernel", 2, "Error: clEnqueueNDRangeKernel\n", "korvexct_setup"},
        Fault{"view_kernel", "clEnqueueNDRangeKernel", 3, "Error: clEnqueueNDRangeKernel\n", "korvexct_setup"},
        Fault{"view_read", "clEnqueueReadBuffer", 1, "Error: clEnqueueReadBuffer failed. (clEnqueueReadBuffer)\n",
              "korvexct_setup"}),
                       ::testing::Values(BackProjectionForm::Window)),
    FaultAndFormName);

// Here the signal buffer is persistent and created first, which moves the later numbers up by one
// against the view table: the response is buffer 2 instead of 1, PowerCorrection argument 16
// instead of 15. The raw data take the first write, ahead of the response and the sensors. The
// last column also follows a pattern: creating, binding and writing report "korvexct_dir", while
// copies, launches and the read report "korvexct_setup". The numbers depend on the order of the
// calls, so moving one call means renumbering the entries after it.
INSTANTIATE_TEST_SUITE_P(
    DeviceCopy, PipelineReports,
    ::testing::Combine(::testing::Values(
        Fault{"signal_buffer", "clCreateBuffer", 1, "Error: clCreateBuffer (obj_sigInOut)\n", "korvexct_dir"},
        Fault{"response_buffer", "clCreateBuffer", 2, "Error: clCreateBuffer (obj_SensorH)\n", "korvexct_dir"},
        Fault{"window_buffer", "clCreateBuffer", 3, "Error: clCreateBuffer (obj_sigRoI_v)\n", "korvexct_dir"},
        Fault{"window_image", "clCreateImage", 1, "clCreateImage failed. (obj_input_v)\n", "korvexct_dir"},
        Fault{"resampled_image", "clCreateImage", 2, "clCreateImage failed. (obj_output_v)\n", "korvexct_dir"},
        Fault{"signal_matrix", "clCreateBuffer", 4, "Error: clCreateBuffer (obj_pSigMat_v)\n", "korvexct_dir"},
        Fault{"sensor_buffer", "clCreateBuffer", 5, "Error: clCreateBuffer (obj_Sensor)\n", "korvexct_dir"},
        Fault{"output_buffer", "clCreateBuffer", 6, "Error: clCreateBuffer (obj_recon)\n", "korvexct_dir"},
        Fault{"arg_1", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_sigInOut)\n", "korvexct_dir"},
        Fault{"arg_2", "clSetKernelArg", 2, "Error: Setting kernel argument. (obj_SensorH)\n", "korvexct_dir"},
        Fault{"arg_3", "clSetKernelArg", 3, "Error: Setting kernel argument. (in_channels)\n", "korvexct_dir"},
        Fault{"arg_4", "clSetKernelArg", 4, "Error: Setting kernel argument. (obj_output_v)\n", "korvexct_dir"},
        Fault{"arg_5", "clSetKernelArg", 5, "Error: Setting kernel argument. (obj_input_v)\n", "korvexct_dir"},
        Fault{"arg_6", "clSetKernelArg", 6, "Error: Setting kernel argument. (Scale)\n", "korvexct_dir"},
        Fault{"arg_7", "clSetKernelArg", 7, "Error: Setting kernel argument. (in_oMN)\n", "korvexct_dir"},
        Fault{"arg_8", "clSetKernelArg", 8, "Error: Setting kernel argument. (obj_recon)\n", "korvexct_dir"},
        Fault{"arg_9", "clSetKernelArg", 9, "Error: Setting kernel argument. (obj_pSigMat)\n", "korvexct_dir"},
        Fault{"arg_10", "clSetKernelArg", 10, "Error: Setting kernel argument. (obj_Sensor)\n", "korvexct_dir"},
        Fault{"arg_11", "clSetKernelArg", 11, "Error: Setting kernel argument. (in_n)\n", "korvexct_dir"},
        Fault{"arg_12", "clSetKernelArg", 12, "Error: Setting kernel argument. (in_dx)\n", "korvexct_dir"},
        Fault{"arg_13", "clSetKernelArg", 13, "Error: Setting kernel argument. (in_m_to_px)\n", "korvexct_dir"},
        Fault{"arg_14", "clSetKernelArg", 14, "Error: Setting kernel argument. (in_initial_distance)\n",
              "korvexct_dir"},
        Fault{"arg_15", "clSetKernelArg", 15, "Error: Setting kernel argument. (in_M_N)\n", "korvexct_dir"},
        Fault{"arg_power", "clSetKernelArg", 16, "Error: Setting kernel argument. (PowerCorrection)\n",
              "korvexct_dir"},
        Fault{"write_raw", "clEnqueueWriteBuffer", 1, "Error: clEnqueueWriteBuffer (obj_sigInOut)\n", "korvexct_dir"},
        Fault{"write_response", "clEnqueueWriteBuffer", 2, "Error: clEnqueueWriteBuffer (obj_SensorH)\n",
              "korvexct_dir"},
        Fault{"write_sensors", "clEnqueueWriteBuffer", 3, "Error: clEnqueueWriteBuffer (obj_Sensor)\n",
              "korvexct_dir"},
        Fault{"window_copy", "clEnqueueCopyBufferRect", 1, "Error: clEnqueueCopyBufferRect failed.\n",
              "korvexct_setup"},
        Fault{"window_to_image", "clEnqueueCopyBufferToImage", 1, "Error: clEnqueueCopyBufferToImage failed.\n",
              "korvexct_setup"},
        Fault{"resampled_to_buffer", "clEnqueueCopyImageToBuffer", 1, "Error: clEnqueueCopyImageToBuffer failed.\n",
              "korvexct_setup"},
        Fault{"kernel", "clEnqueueNDRangeKernel", 2, "Error: clEnqueueNDRangeKernel\n", "korvexct_setup"},
        Fault{"read", "clEnqueueReadBuffer", 1, "Error: clEnqueueReadBuffer failed. (clEnqueueReadBuffer)\n",
              "korvexct_setup"}),
                       ::testing::Values(BackProjectionForm::Gather)),
    FaultAndFormName);

// The signal buffer is bound twice during the build, as argument call 1 for the deconvolution and
// as call 5 for the column kernel, and needs no new binding later. "window" appears twice as well:
// call 8 belongs to the build, call 18 comes after PowerCorrection and before the launch. Launch 2
// is the column kernel, which puts the back-projection at launch 3. Without the window buffer
// there are five buffers instead of six, and no images or copies to fail.
INSTANTIATE_TEST_SUITE_P(
    DeviceCopyWindow, PipelineReports,
    ::testing::Combine(::testing::Values(
        Fault{"signal_buffer", "clCreateBuffer", 1, "Error: clCreateBuffer (obj_sigInOut)\n", "korvexct_dir"},
        Fault{"response_buffer", "clCreateBuffer", 2, "Error: clCreateBuffer (obj_SensorH)\n", "korvexct_dir"},
        Fault{"signal_matrix", "clCreateBuffer", 3, "Error: clCreateBuffer (obj_pSigMat_v)\n", "korvexct_dir"},
        Fault{"sensor_buffer", "clCreateBuffer", 4, "Error: clCreateBuffer (obj_Sensor)\n", "korvexct_dir"},
        Fault{"output_buffer", "clCreateBuffer", 5, "Error: clCreateBuffer (obj_recon)\n", "korvexct_dir"},
        Fault{"arg_1", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_sigInOut)\n", "korvexct_dir"},
        Fault{"arg_2", "clSetKernelArg", 2, "Error: Setting kernel argument. (obj_SensorH)\n", "korvexct_dir"},
        Fault{"arg_3", "clSetKernelArg", 3, "Error: Setting kernel argument. (in_channels)\n", "korvexct_dir"},
        Fault{"arg_4", "clSetKernelArg", 4, "Error: Setting kernel argument. (obj_pSigMat_v)\n", "korvexct_dir"},
        Fault{"arg_5", "clSetKernelArg", 5, "Error: Setting kernel argument. (obj_sigInOut)\n", "korvexct_dir"},
        Fault{"arg_6", "clSetKernelArg", 6, "Error: Setting kernel argument. (Scale)\n", "korvexct_dir"},
        Fault{"arg_7", "clSetKernelArg", 7, "Error: Setting kernel argument. (in_oMN)\n", "korvexct_dir"},
        Fault{"arg_8", "clSetKernelArg", 8, "Error: Setting kernel argument. (window)\n", "korvexct_dir"},
        Fault{"arg_9", "clSetKernelArg", 9, "Error: Setting kernel argument. (obj_recon)\n", "korvexct_dir"},
        Fault{"arg_10", "clSetKernelArg", 10, "Error: Setting kernel argument. (obj_pSigMat)\n", "korvexct_dir"},
        Fault{"arg_11", "clSetKernelArg", 11, "Error: Setting kernel argument. (obj_Sensor)\n", "korvexct_dir"},
        Fault{"arg_12", "clSetKernelArg", 12, "Error: Setting kernel argument. (in_n)\n", "korvexct_dir"},
        Fault{"arg_13", "clSetKernelArg", 13, "Error: Setting kernel argument. (in_dx)\n", "korvexct_dir"},
        Fault{"arg_14", "clSetKernelArg", 14, "Error: Setting kernel argument. (in_m_to_px)\n", "korvexct_dir"},
        Fault{"arg_15", "clSetKernelArg", 15, "Error: Setting kernel argument. (in_initial_distance)\n",
              "korvexct_dir"},
        Fault{"arg_16", "clSetKernelArg", 16, "Error: Setting kernel argument. (in_M_N)\n", "korvexct_dir"},
        Fault{"arg_power", "clSetKernelArg", 17, "Error: Setting kernel argument. (PowerCorrection)\n",
              "korvexct_dir"},
        Fault{"write_raw", "clEnqueueWriteBuffer", 1, "Error: clEnqueueWriteBuffer (obj_sigInOut)\n", "korvexct_dir"},
        Fault{"write_response", "clEnqueueWriteBuffer", 2, "Error: clEnqueueWriteBuffer (obj_SensorH)\n",
              "korvexct_dir"},
        Fault{"write_sensors", "clEnqueueWriteBuffer", 3, "Error: clEnqueueWriteBuffer (obj_Sensor)\n",
              "korvexct_dir"},
        Fault{"column_window", "clSetKernelArg", 18, "Error: Setting kernel argument. (window)\n", "korvexct_dir"},
        Fault{"column_kernel", "clEnqueueNDRangeKernel", 2, "Error: clEnqueueNDRangeKernel\n", "korvexct_setup"},
        Fault{"kernel", "clEnqueueNDRangeKernel", 3, "Error: clEnqueueNDRangeKernel\n", "korvexct_setup"},
        Fault{"read", "clEnqueueReadBuffer", 1, "Error: clEnqueueReadBuffer failed. (clEnqueueReadBuffer)\n",
              "korvexct_setup"}),
                       ::testing::Values(BackProjectionForm::Window)),
    FaultAndFormName);

// Parameters: whether the signal buffer is a view of the staging array, and the back-projection's form.
class PipelineForms : public Pipeline, public ::testing::WithParamInterface<std::tuple<bool, BackProjectionForm>> {};

// A rebuild releases the persistent objects in their order; the view of the staging array is
// released at the end of every call.
TEST_P(PipelineForms, ReleaseReports) {
    const bool view = std::get<0>(GetParam());
    const BackProjectionForm form = std::get<1>(GetParam());
    ReconParams p = Params(30, 6, 6), wider = p;
    // A side of 31 instead of 30 is the only difference, and it is enough to force the rebuild
    // whose releases are tested. The image below is sized for the larger of the two.
    wider.n = 31;
    const std::vector<uint16_t> raw = Recording(2030, 6, 8);
    const std::vector<float> sensor = Ring(6, 2);
    std::vector<float> recon(31 * 31);
    // The window form makes no window buffer and no images.
    std::vector<std::string> names =
        view ? std::vector<std::string>{"obj_Out", "obj_SensorH", "obj_sigRoI_v", "obj_pSigMat_v", "obj_input_v",
                                        "obj_output_v", "obj_Sensor", "obj_sigInOut"}
             : std::vector<std::string>{"obj_Out", "obj_SensorH", "obj_sigInOut", "obj_sigRoI_v", "obj_pSigMat_v",
                                        "obj_input_v", "obj_output_v", "obj_Sensor"};
    // Takes the three objects that this form does not have out of the expected list and keeps the
    // order of the rest, which matters because the reports are expected in that order. The view
    // form is left with five names, and so is the device copy.
    if (form == BackProjectionForm::Window)
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& name) {
                                       // remove_if only moves the names to keep to the front; the
                                       // erase around it cuts off the rest.
                                       return name == "obj_sigRoI_v" || name == "obj_input_v" ||
                                              name == "obj_output_v";
                                   }),
                    names.end());
    // The three callables are the parts of the scenario: the first makes the object in the wanted
    // forms and builds it at side 30, the second rebuilds it at side 31 and so causes the
    // releases, the third destroys the object.
    testsupport::ExpectReleaseReportsCarryOn(
        {names,
         "korvexct_dir",
         [&] {
             // The form is set inside the callable and not once before it, because the last
             // callable destroys the object that carries it.
             PipelineForm(6, view, form);
             return DeconvInterpRecon2D(recon.data(), raw.data(), sensor.data(), &p);
         },
         [&] { return DeconvInterpRecon2D(recon.data(), raw.data(), sensor.data(), &wider); },
         [] { DestroyOperation(KorvexGpu->dir2D); }});
}

// The form only decides how the conditioned columns reach the kernels: the images are the same.
TEST_F(Pipeline, BothFormsOfTheSignalBufferGiveTheSameImage) {
    // Runs one recording twice, first with the signal buffer as a view of the staging array and
    // then as a device copy, and requires equal images without any tolerance.
    const ReconParams p = Params(60, 32, 32);
    const std::vector<uint16_t> raw = Recording(2030, 32, 9);
    const std::vector<float> sensor = Ring(32, 2);
    std::vector<float> viewed(60 * 60), copied(60 * 60);
    // Reads the form from the object that SetUp has left in the 2-D slot, and passes it on below,
    // so that both runs use the same back-projection and only the signal buffer differs.
    const BackProjectionForm form = TestAccess::BackProjection(*KorvexGpu->dir2D).Form();
    PipelineForm(32, true, form);
    ASSERT_EQ(DeconvInterpRecon2D(viewed.data(), raw.data(), sensor.data(), &p), 0);
    PipelineForm(32, false, form);
    ASSERT_EQ(DeconvInterpRecon2D(copied.data(), raw.data(), sensor.data(), &p), 0);
    EXPECT_EQ(viewed, copied);
    // The forced signal form belongs to the object; destroying it keeps the choice from carrying
    // over into later tests.
    DestroyOperation(KorvexGpu->dir2D);
}

// Two signal forms and two back-projection forms make four runs, with names such as
// "host_view_gather" and "device_copy_window".
INSTANTIATE_TEST_SUITE_P(SignalBuffer, PipelineForms,
                         ::testing::Combine(::testing::Values(true, false), ::testing::ValuesIn(kForms)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, BackProjectionForm>>& info) {
                             return std::string(std::get<0>(info.param) ? "host_view_" : "device_copy_") +
                                    FormName(std::get<1>(info.param));
                         });

// The parameter is the form in which the object starts; the tests work out the expected values, or
// the other form, from it.
class PipelineBackProjection : public Pipeline, public ::testing::WithParamInterface<BackProjectionForm> {};

// The back-projection's kernel and work sizes follow the form: blocks of 4 x 4 pixels in groups
// of 8 x 2 blocks in the window form, groups of 16 x 16 pixels in the gather form.
TEST_P(PipelineBackProjection, KernelAndWorkSizesFollowTheForm) {
    // A side of 17 fits neither form evenly, so the rounding shows. Window form: 17 pixels need 5
    // blocks of 4, rounded up to whole groups of 8 x 2 that is 8 x 6. Gather form: 17 is rounded
    // up to 32 in both directions.
    const ReconParams p = Params(17, 6, 6);
    const std::vector<uint16_t> raw = Recording(2030, 6, 10);
    const std::vector<float> sensor = Ring(6, 3);
    std::vector<float> recon(17 * 17);
    // The reference stays valid across the call below, because the channel count agrees with the
    // parameters and the object is not replaced.
    const CLDIR3D& op = PipelineIn(KorvexGpu->dir3D, 6, GetParam());
    ASSERT_EQ(DeconvInterpRecon3D(recon.data(), raw.data(), sensor.data(), &p), 0);
    const BackProjectionKernel& backProjection = TestAccess::BackProjection(op);
    EXPECT_EQ(backProjection.kernelName, GetParam() == BackProjectionForm::Window ? "doRecon3dWindow" : "doRecon3d");
    const size_t global = GetParam() == BackProjectionForm::Window ? 8u : 32u;
    EXPECT_EQ(backProjection.globalWorkSize[0], global);
    EXPECT_EQ(backProjection.globalWorkSize[1], GetParam() == BackProjectionForm::Window ? 6u : 32u);
    EXPECT_EQ(backProjection.localWorkSize[0], GetParam() == BackProjectionForm::Window ? 8u : 16u);
    EXPECT_EQ(backProjection.localWorkSize[1], GetParam() == BackProjectionForm::Window ? 2u : 16u);
}

// A form whose kernel cannot be created is refused with the one report; the object keeps its
// form and reconstructs as before.
TEST_P(PipelineBackProjection, AFormThatCannotBeCreatedLeavesTheCurrentOne) {
    // Reconstructs once, lets the change to the other form fail, and reconstructs again with the
    // same input. The second image has to equal the first, and the device objects of the first
    // call have to be still in use.
    const ReconParams p = Params(24, 6, 6);
    const std::vector<uint16_t> raw = Recording(2030, 6, 11);
    const std::vector<float> sensor = Ring(6, 2);
    std::vector<float> before(24 * 24), after(24 * 24);
    CLDIR2D& op = PipelineIn(KorvexGpu->dir2D, 6, GetParam());
    ASSERT_EQ(DeconvInterpRecon2D(before.data(), raw.data(), sensor.data(), &p), 0);
    const BackProjectionForm other =
        GetParam() == BackProjectionForm::Window ? BackProjectionForm::Gather : BackProjectionForm::Window;
    clfault::Reset();
    // UseForm has to create the kernel of the other form, and the first clCreateKernel after this
    // line fails.
    clfault::Arm("clCreateKernel", 1, CL_OUT_OF_RESOURCES);
    int result = 0;
    const std::string out = Captured([&] { result = op.UseForm(other); });
    // Disarms the fault and sets the counters back to zero, so the count further down covers only
    // the second reconstruction.
    clfault::Reset();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(std::regex_match(out, ReportRegex("Error: Creating Kernel from program. (clCreateKernel)",
                                                  "OUT_OF_RESOURCES (-5)", "korvexct_dir")))
        << out;
    EXPECT_EQ(TestAccess::BackProjection(op).Form(), GetParam());
    ASSERT_EQ(DeconvInterpRecon2D(after.data(), raw.data(), sensor.data(), &p), 0);
    // A view of the staging array is made anew for each call and accounts for the one buffer
    // allowed; with a device copy nothing may be created.
    EXPECT_EQ(clfault::Calls("clCreateBuffer") + clfault::Calls("clCreateImage"),
              TestAccess::Form(op).viewsHost ? 1 : 0)
        << "nothing rebuilt";
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Forms, PipelineBackProjection, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<BackProjectionForm>& info) { return FormName(info.param); });

// Without the variable a new object asks the device's type once, after its host memory: CPU
// devices take the window form.  A failed answer is the call's one report; the next call asks
// again.  The variable forces either form; any other value leaves the choice to the device.
TEST_F(Pipeline, TheFormFollowsTheDeviceTypeUnlessTheVariableNamesOne) {
    cl_device_type type = 0;
    ASSERT_EQ(clGetDeviceInfo(KorvexGpu->deviceInfo.device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr), CL_SUCCESS);
    // The device type is a bit field that can carry other flags besides the CPU bit, so it is
    // tested with a mask and not for equality.
    const BackProjectionForm deviceForm =
        (type & CL_DEVICE_TYPE_CPU) != 0 ? BackProjectionForm::Window : BackProjectionForm::Gather;
    const ReconParams p = Params(22, 6, 6);
    const std::vector<uint16_t> raw = Recording(2030, 6, 12);
    const std::vector<float> sensor = Ring(6, 2);
    std::vector<float> recon(22 * 22), reference(22 * 22);
    // The reference image comes from the gather form whatever the device is. It can be compared
    // exactly with every later image because both forms give the same values.
    PipelineIn(KorvexGpu->dir2D, 6, BackProjectionForm::Gather);
    ASSERT_EQ(DeconvInterpRecon2D(reference.data(), raw.data(), sensor.data(), &p), 0);
    const char* saved = std::getenv("KORVEX_BACKPROJECTION");
    // The text is copied at once, since changing the environment may invalidate the pointer from
    // getenv. Afterwards the pointer itself only tells whether the variable was set.
    const std::string kept = saved != nullptr ? saved : "";
    unsetenv("KORVEX_BACKPROJECTION");
    // The form is settled once for each object, so an existing one would not ask again; only a new
    // object shows the choice.
    DestroyOperation(KorvexGpu->dir2D);
    clfault::Reset();
    // The fault is set on the second clGetDeviceInfo call, because a new object's first one asks
    // about host memory. The recovery must then ask for the type again and finish the image.
    testsupport::ExpectReportThenRecovery(
        {"type_query", "clGetDeviceInfo", 2, "Error: clGetDeviceInfo (CL_DEVICE_TYPE)\n", "korvexct_dir"},
        [&] { return DeconvInterpRecon2D(recon.data(), raw.data(), sensor.data(), &p); });
    EXPECT_TRUE(TestAccess::BackProjection(*KorvexGpu->dir2D).FormKnown());
    EXPECT_EQ(TestAccess::BackProjection(*KorvexGpu->dir2D).Form(), deviceForm);
    EXPECT_EQ(recon, reference);
    // "Window" differs from the accepted name only in its capital letter and still leaves the
    // choice to the device: the names are matched exactly.
    for (const char* value : {"gather", "window", "Window", ""}) {
        setenv("KORVEX_BACKPROJECTION", value, 1);
        DestroyOperation(KorvexGpu->dir2D);
        ASSERT_EQ(DeconvInterpRecon2D(recon.data(), raw.data(), sensor.data(), &p), 0) << value;
        // As a std::string the value is compared by its text; comparing the bare pointers with the
        // literals would compare addresses.
        const std::string v = value;
        const CLDIR2D& op = *KorvexGpu->dir2D;
        const BackProjectionKernel& backProjection = TestAccess::BackProjection(op);
        EXPECT_EQ(backProjection.Form(), v == "gather"   ? BackProjectionForm::Gather
                                         : v == "window" ? BackProjectionForm::Window
                                                         : deviceForm)
            << value;
        // The name is checked against the form the object really took, for 2 sensor rows, so a
        // form recorded without its matching kernel would be noticed.
        EXPECT_EQ(backProjection.kernelName, BackProjectionKernelName(backProjection.Form(), 2));
        EXPECT_EQ(recon, reference) << value;
    }
    // Puts the environment back for the tests that follow, keeping a variable that was not set
    // apart from one that was set to an empty text.
    if (saved != nullptr)
        setenv("KORVEX_BACKPROJECTION", kept.c_str(), 1);
    else
        unsetenv("KORVEX_BACKPROJECTION");
}

}  // namespace
