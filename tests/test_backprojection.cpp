// The device back-projection ("doRecon", "doRecon3d") against the host model of the plug-in's
// geometry, its buffer reuse, and every report of its objects through the fault injector, each
// in both forms of the kernels (the gather form and the windowed form of CPU devices).
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <tuple>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "BackProjectionForm.h"
#include "CLBackProjection.h"
#include "DestroyOperation.h"
#include "ClFault.h"
#include "FaultCases.h"
#include "MyGpu.h"
#include "ReferenceBackProjection.h"
#include "SignalMatrixInput.h"
#include "TestAccess.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

using testsupport::BackProjectionCase;
using testsupport::Captured;
using testsupport::ReportRegex;

namespace {

// BothFormsGiveTheSameBits stores its images in an array of two indexed by the enumerator's value,
// so the two forms listed here need the values 0 and 1.
constexpr BackProjectionForm kForms[] = {BackProjectionForm::Gather, BackProjectionForm::Window};

// The same words serve as parts of test names and as values of KORVEX_BACKPROJECTION, which the
// tests set from this function. Changing a word here also changes what a new object reads from the
// environment.
std::string FormName(BackProjectionForm form) { return form == BackProjectionForm::Window ? "window" : "gather"; }

// The context's two objects (made here when absent) run `form` from now on.
void Use(BackProjectionForm form) {
    // The context has to exist already, since KorvexGpu is dereferenced at once; every fixture
    // therefore calls EnsureContext before Use.
    if (KorvexGpu->bp2D == nullptr) KorvexGpu->bp2D = new CLBackProjection2D(KorvexGpu);
    if (KorvexGpu->bp3D == nullptr) KorvexGpu->bp3D = new CLBackProjection3D(KorvexGpu);
    // ASSERT_EQ needs a function that returns void and leaves only that function. If the 2-D
    // object refuses the form, the 3-D one is not switched, and the caller carries on with a
    // recorded failure.
    ASSERT_EQ(KorvexGpu->bp2D->UseForm(form), 0);
    ASSERT_EQ(KorvexGpu->bp3D->UseForm(form), 0);
}

// With these values one metre of path is 40e6 / 1500 = 26666.67 samples; the sample counts below
// follow from that.
constexpr double kFs = 40e6;
constexpr double kC = 1500.0;
constexpr float kWidth = 0.04f;

// GeometryTable looks up its label parts by the enumerator's value, so the order here must match
// the order of placementName.
enum class Placement { RingOutside, Inside, FarOutside };

// One row of a parameter table: the image side n, the sensor count N, where the sensors lie, and
// two or three coordinate rows. CaseOf turns it into the numbers the entry points take, and
// Sensors into the positions.
struct Geometry {
    // Not owned: the characters must live as long as the tests that are named by them. String
    // literals do, and GeometryTable keeps its built labels in a static vector for this reason.
    const char* label;
    int32_t n;
    int32_t N;
    Placement placement;
    // 3 selects the 3-D entry point in Project and adds a z row in Sensors; the tables use 2 for
    // the plane case.
    int32_t rows;
    // The default lets tests that choose the form elsewhere write only five values.
    BackProjectionForm form = BackProjectionForm::Gather;
};

// The coordinates lie row after row, not sensor by sensor: x in [0, N), y in [N, 2N) and, with
// three rows, z in [2N, 3N). With N = 6, element 3 is the x of the fourth sensor and element 9 its
// y.
std::vector<float> Sensors(const Geometry& g) {
    std::vector<float> s(static_cast<size_t>(g.rows) * g.N);
    // The seed depends only on N and n, so a case gets the same sensors in both forms of the
    // kernels and in every run.
    std::mt19937 rng(g.N * 31 + g.n);
    std::uniform_real_distribution<float> inside(-0.015f, 0.015f);
    for (int j = 0; j < g.N; ++j) {
        // The offset of 0.1 rad keeps the first sensor off the x axis, also when it is the only
        // one.
        const double a = 2 * M_PI * j / g.N + 0.1;
        // The radii reach different parts of the column. From the image's centre, 0.04 m is 1066.7
        // samples, and less the initial distance of 534.3 that is position 532. At 0.1 m it is
        // 2666.7 - 534.3 = 2132, past the last of the 2030 samples, so the clamp at the upper end
        // is used.
        double r = g.placement == Placement::RingOutside ? 0.04 : 0.1;
        if (g.placement == Placement::Inside) {
            // Sensors among the pixels give the clamp at the lower end: a path under 0.02 m is
            // less than 533.3 samples, which the initial distance of 534.3 turns into a negative
            // position.
            s[j] = inside(rng);
            s[g.N + j] = inside(rng);
        } else {
            s[j] = static_cast<float>(r * std::cos(a));
            s[g.N + j] = static_cast<float>(r * std::sin(a));
        }
        // The heights repeat every five sensors from -0.004 to 0.004 m in steps of 0.002, so the
        // third coordinate changes the distances instead of being a constant.
        if (g.rows == 3) s[2 * g.N + j] = 0.002f * (j % 5) - 0.004f;
    }
    return s;
}

// Values in [-1, 1) from a fixed seed: equal seeds give equal matrices, so a failure repeats, and
// tests that need new data between two calls pass another seed. Noise makes neighbouring samples
// differ, so an index that is off by one shows in the image.
std::vector<float> Signals(int32_t M, int32_t N, unsigned seed) {
    std::vector<float> s(static_cast<size_t>(M) * N);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (float& v : s) v = u(rng);
    return s;
}

// The plug-in's derived values as the pipeline passes them: dx = width / (n - 1), m_to_px = fs / c,
// initial_distance = fs * t0 + 1 with the window starting at t0 = 0.02 m / c.
BackProjectionCase CaseOf(const Geometry& g) {
    BackProjectionCase c;
    c.n = g.n;
    // For n = 17 the pitch is 0.04 / 16 = 0.0025 m, or 66.7 samples. For n = 1 the divisor is zero
    // and dx becomes infinite, so the table's one-pixel cases run with sample positions that are
    // not finite.
    c.dx = kWidth / static_cast<float>(g.n - 1);
    c.m_to_px = static_cast<float>(kFs / kC);
    // The value is 40e6 * 0.02 / 1500 + 1 = 534.33 samples.
    c.initial_distance = static_cast<float>(kFs * (0.02 / kC) + 1.0);
    c.M = 2030;
    c.N = g.N;
    c.rows = g.rows;
    return c;
}

// Runs one reconstruction through the exported entry point for the case's row count and returns
// its result, 0 for success and 1 for failure. The image must have room for n * n floats, and the
// sensor array for rows * N.
int Project(const BackProjectionCase& c, std::vector<float>& recon, const std::vector<float>& sig,
        const std::vector<float>& sensor) {
    auto entry = c.rows == 3 ? DoRecon3D : DoRecon2D;
    return entry(recon.data(), sig.data(), sensor.data(), c.n, c.dx, c.m_to_px, c.initial_distance, c.M, c.N);
}

// Runs each geometry in the form named by its own parameter; the objects belong to the context and
// are shared by the tests, so the form is set again before each one.
class BackProjectionGeometry : public ::testing::TestWithParam<Geometry> {
protected:
    void SetUp() override {
        testsupport::EnsureContext();
        Use(GetParam().form);
    }
};

// The host model yields a lowest and a highest acceptable value per pixel, not a single image, and
// the test asks that no pixel lies outside its interval.
TEST_P(BackProjectionGeometry, MatchesThePlugInGeometry) {
    const Geometry& g = GetParam();
    const BackProjectionCase c = CaseOf(g);
    const std::vector<float> sensor = Sensors(g);
    const std::vector<float> sig = Signals(c.M, c.N, 7u + g.N);
    // Guard values after the image show that nothing is written past n * n.
    std::vector<float> recon(static_cast<size_t>(g.n) * g.n + 16, -12345.0f);
    std::string out;
    // Starts as a failure, so that only a call that really returned 0 passes.
    int result = 1;
    out = Captured([&] { result = Project(c, recon, sig, sensor); });
    ASSERT_EQ(result, 0) << out;
    // A successful call prints nothing; a stray message fails the test even when the image is
    // right.
    EXPECT_EQ(out, "");
    for (size_t i = static_cast<size_t>(g.n) * g.n; i < recon.size(); ++i) ASSERT_EQ(recon[i], -12345.0f);
    // The guard values have to go before the comparison, because the bounds hold n * n pixels.
    recon.resize(static_cast<size_t>(g.n) * g.n);
    const testsupport::PixelBounds bounds = testsupport::ReferenceBackProjection(c, sig, sensor);
    // Stays -1 when every pixel is within its bounds; the message below tests it before indexing.
    int firstBad = -1;
    EXPECT_EQ(testsupport::OutOfBoundsFraction(recon, bounds, &firstBad), 0.0)
        << "pixel " << firstBad << ": device " << (firstBad >= 0 ? recon[firstBad] : 0) << ", model ["
        << (firstBad >= 0 ? bounds.low[firstBad] : 0) << ", " << (firstBad >= 0 ? bounds.high[firstBad] : 0) << "]";
}

std::vector<Geometry> GeometryTable() {
    std::vector<Geometry> table;
    const char* placementName[] = {"ring", "inside", "far"};
    // Static, since the table's rows keep only pointers into these strings and are read after the
    // function has returned.
    static std::vector<std::string> labels;
    // The reservation keeps the strings in place: a growing vector would move them, and the
    // pointers already handed out could dangle. The count is 2 forms * (72 small cases + 8 large
    // ones) = 160, so a longer loop list must be matched here. The function is meant for a single
    // call, as a second one would append to the same vector.
    labels.reserve(2 * (2 * 3 * 4 * 3 + 2 * 2 * 2));
    for (BackProjectionForm form : kForms) {
        const std::string prefix = FormName(form) + "_";
        for (int rows : {2, 3})
            for (int n : {1, 2, 17})
                for (int N : {1, 5, 6, 256})
                    for (Placement p : {Placement::RingOutside, Placement::Inside, Placement::FarOutside}) {
                        labels.push_back(prefix + (rows == 3 ? "3d" : "2d") + "_n" + std::to_string(n) + "_N" +
                                         std::to_string(N) + "_" + placementName[static_cast<int>(p)]);
                        table.push_back({labels.back().c_str(), n, N, p, rows, form});
                    }
        // n = 200 puts every block's samples of a sensor within a window; n = 150 some of them.
        for (int rows : {2, 3})
            for (int n : {150, 200})
                for (int N : {5, 256}) {
                    // The pitch is 0.04 / 199 m, or 5.4 samples, for n = 200 and 7.2 samples for n
                    // = 150, against 66.7 for n = 17 in the small cases.
                    labels.push_back(prefix + (rows == 3 ? "3d" : "2d") + "_n" + std::to_string(n) + "_N" +
                                     std::to_string(N) + "_ring");
                    table.push_back({labels.back().c_str(), n, N, Placement::RingOutside, rows, form});
                }
    }
    return table;
}

// GoogleTest wants names that are unique within the suite and made of letters, digits and
// underscores, which is why each label spells out every value that varies.
INSTANTIATE_TEST_SUITE_P(Table, BackProjectionGeometry, ::testing::ValuesIn(GeometryTable()),
                         [](const ::testing::TestParamInfo<Geometry>& info) { return std::string(info.param.label); });

// Both forms sum the same samples in the same order: the same image to the bit, also past a
// chunk of 256 sensors, with sensor counts that leave a partial step of 16 and of 8, and with a
// non-finite sensor and a block across the image's edge.
class BackProjectionFormsAgree : public ::testing::TestWithParam<Geometry> {
protected:
    // No form is chosen here, because the test itself switches between the two.
    void SetUp() override { testsupport::EnsureContext(); }
};

TEST_P(BackProjectionFormsAgree, BothFormsGiveTheSameBits) {
    const Geometry& g = GetParam();
    const BackProjectionCase c = CaseOf(g);
    std::vector<float> sensor = Sensors(g);
    // Makes the x coordinate of the middle sensor not-a-number, so each of its distances is too.
    // The images are compared with ==, under which a NaN pixel is unequal even to itself; the test
    // therefore also requires that this sensor adds an ordinary number to each pixel.
    sensor[g.N / 2] = NAN;
    const std::vector<float> sig = Signals(c.M, c.N, 21u + g.N);
    std::vector<float> images[2];
    for (BackProjectionForm form : kForms) {
        // Switches the context's objects between the two calls; the inputs stay the same, so a
        // difference in the images can only come from the form.
        Use(form);
        std::vector<float>& image = images[static_cast<int>(form)];
        image.assign(static_cast<size_t>(g.n) * g.n, 0.0f);
        ASSERT_EQ(Project(c, image, sig, sensor), 0) << FormName(form);
    }
    EXPECT_EQ(images[0], images[1]);
}

// The sensor counts are 300 = 256 + 44, 523 = 2 * 256 + 11, 270 = 256 + 14 and 27, which stays
// within one chunk. None of the sides is a multiple of the 4-pixel block: 61 leaves one pixel
// over, 130 two, 45 one and 99 three.
INSTANTIATE_TEST_SUITE_P(Table, BackProjectionFormsAgree,
                         ::testing::Values(Geometry{"2d_n61_N300_ring", 61, 300, Placement::RingOutside, 2},
                                           Geometry{"2d_n130_N523_ring", 130, 523, Placement::RingOutside, 2},
                                           Geometry{"3d_n130_N523_ring", 130, 523, Placement::RingOutside, 3},
                                           Geometry{"2d_n45_N27_inside", 45, 27, Placement::Inside, 2},
                                           Geometry{"3d_n99_N270_far", 99, 270, Placement::FarOutside, 3}),
                         [](const ::testing::TestParamInfo<Geometry>& info) { return std::string(info.param.label); });

// Base of the tests that count OpenCL calls or make them fail. The injector's state is global, so
// it is cleared on both sides of a test.
class BackProjectionCalls : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureContext();
        // Comes after EnsureContext, so that calls made while setting up a context are not counted
        // for the test.
        clfault::Reset();
    }
    // Keeps a fault that was armed but never reached from striking in the next test.
    void TearDown() override { clfault::Reset(); }
};

// The same calls in each form.
class BackProjection : public BackProjectionCalls, public ::testing::WithParamInterface<BackProjectionForm> {
protected:
    void SetUp() override {
        BackProjectionCalls::SetUp();
        Use(GetParam());
        // Cleared a second time because changing the form may itself call OpenCL, for instance to
        // create a kernel.
        clfault::Reset();
    }
};

std::string FormParamName(const ::testing::TestParamInfo<BackProjectionForm>& info) { return FormName(info.param); }

TEST_P(BackProjection, SingleSensorPicksTheDelayedSample) {
    // One sensor at the origin of a 3 x 3 image; a column that holds its own index.
    const int32_t n = 3, M = 100;
    std::vector<float> sig(M);
    // Since sample k has the value k, a pixel of the image shows directly which index was read.
    for (int k = 0; k < M; ++k) sig[k] = static_cast<float>(k);
    const std::vector<float> sensor = {0.0f, 0.0f};
    std::vector<float> recon(9);
    // dx = 1 and m_to_px = 10: pixel (row, col) at ((col - 2.5), (2.5 - row)) takes
    // k = round(10 d - initial_distance) - 1 with initial_distance = 3.
    ASSERT_EQ(DoRecon2D(recon.data(), sig.data(), sensor.data(), n, 1.0f, 10.0f, 3.0f, M, 1), 0);
    for (int col = 0; col < n; ++col)
        for (int row = 0; row < n; ++row) {
            // For row 2, column 2 the distance is hypot(-0.5, 0.5) = 0.707, the position 7.07 - 3
            // = 4.07 and the index 4 - 1 = 3. For row 0, column 0 it is 35.36 - 3 = 32.36, giving
            // 31, the largest here; with M = 100 no index is clamped.
            const double d = std::hypot(col - 2.5, 2.5 - row);
            // The image is stored column by column: row 2 of column 1 is element 2 + 3 * 1 = 5.
            EXPECT_EQ(recon[row + n * col], testsupport::RoundHalfAway(10 * d - 3) - 1) << row << "," << col;
        }
}

// Columns shorter than a window, pitches from under a sample to several, and image sides that
// leave blocks (and groups) across the edge of the image.
TEST_P(BackProjection, ShortColumnsFinePitchesAndPartialBlocks) {
    // The lengths sit just below, at and just above 32, with 20 well below it and 2030 as the
    // usual length.
    for (int32_t M : {20, 31, 32, 33, 2030})
        for (int32_t n : {5, 30, 63}) {
            const Geometry g{"edges", n, 37, Placement::RingOutside, 2};
            BackProjectionCase c = CaseOf(g);
            c.M = M;
            c.dx = 0.002f / static_cast<float>(n);  // a pixel spans 0.85 (n = 63) to 11 samples (n = 5)
            // A sensor on the 0.04 m ring is 1066.7 samples from the centre, so the centre's
            // position is M / 2, the middle of the column. The image is about 53 samples wide, so
            // columns of 20 to 33 samples are overrun at both ends, while 2030 samples hold every
            // position.
            c.initial_distance = static_cast<float>(kFs * (0.04 / kC)) - static_cast<float>(M / 2);
            const std::vector<float> sensor = Sensors(g), sig = Signals(c.M, c.N, 11u + M);
            std::vector<float> recon(static_cast<size_t>(n) * n + 16, -12345.0f);
            ASSERT_EQ(Project(c, recon, sig, sensor), 0);
            for (size_t i = static_cast<size_t>(n) * n; i < recon.size(); ++i) ASSERT_EQ(recon[i], -12345.0f);
            recon.resize(static_cast<size_t>(n) * n);
            EXPECT_EQ(testsupport::OutOfBoundsFraction(recon, testsupport::ReferenceBackProjection(c, sig, sensor)), 0.0)
                << "M " << M << ", n " << n;
        }
}

// The context's 2-D object with the signal matrix handed over as a view of the caller's array
// (devices sharing host memory) or as a copy (the others); switching rebuilds its buffers.
CLBackProjection2D& Form2D(bool viewsHost) {
    if (KorvexGpu->bp2D == nullptr) KorvexGpu->bp2D = new CLBackProjection2D(KorvexGpu);
    CLBackProjection2D& op = *KorvexGpu->bp2D;
    // A reference into the object, so that Force below changes the object's own state and not a
    // copy.
    SignalForm& form = TestAccess::Signals(op).form;
    // Must be tested before Force overwrites the old state. Marking the object dirty only on a
    // real change keeps its buffers when the form already fits, which the tests that count buffer
    // creations depend on.
    if (!form.known || form.viewsHost != viewsHost) op.dirty = true;
    form.Force(viewsHost);
    return op;
}

// Parameters: whether the signal matrix is a view of the caller's array, and the kernels' form.
class BackProjectionForms : public ::testing::TestWithParam<std::tuple<bool, BackProjectionForm>> {
protected:
    // The kernels' form is set here; the form of the signal matrix is left to each test, which
    // calls Form2D itself.
    void SetUp() override {
        testsupport::EnsureContext();
        Use(std::get<1>(GetParam()));
        clfault::Reset();
    }
    void TearDown() override {
        // The object outlives the test, so it is given back the form that suits the device;
        // otherwise later tests would inherit the forced one.
        Form2D(DeviceSharesHostMemory(*KorvexGpu));
        clfault::Reset();
    }
};

// The first call builds the buffers and uploads the sensors, and the counters are cleared before
// the second, so the counts show only what new signals on a known geometry cost.
TEST_P(BackProjectionForms, SecondCallWithNewDataCreatesNoDeviceObjects) {
    const bool view = std::get<0>(GetParam());
    const Geometry g{"reuse", 40, 6, Placement::RingOutside, 2};
    const BackProjectionCase c = CaseOf(g);
    const std::vector<float> sensor = Sensors(g);
    const std::vector<float> first = Signals(c.M, c.N, 1), second = Signals(c.M, c.N, 2);
    std::vector<float> a(40 * 40), b(40 * 40);
    Form2D(view);
    // Its only purpose besides image a is to leave the object with built buffers and kept sensor
    // rows.
    ASSERT_EQ(Project(c, a, first, sensor), 0);
    EXPECT_FALSE(TestAccess::Signals(*KorvexGpu->bp2D).obj_pSigMat.held() && view) << "no view outlives its call";
    clfault::Reset();
    ASSERT_EQ(Project(c, b, second, sensor), 0);
    // The view is a buffer over the caller's array, made and released by the call; the copy
    // form writes the persistent buffer.  Unchanged sensor rows stay on the device.
    EXPECT_EQ(clfault::Calls("clCreateBuffer"), view ? 1 : 0);
    EXPECT_EQ(clfault::Calls("clReleaseMemObject"), view ? 1 : 0);
    // The view is a new buffer in each call and has to be bound again; the persistent copy keeps
    // its binding from the first call, as do the other arguments.
    EXPECT_EQ(clfault::Calls("clSetKernelArg"), view ? 1 : 0);
    EXPECT_EQ(clfault::Calls("clEnqueueWriteBuffer"), view ? 0 : 1) << "the signals only, not the same sensor rows";
    EXPECT_EQ(testsupport::OutOfBoundsFraction(b, testsupport::ReferenceBackProjection(c, second, sensor)), 0.0);
    // Shows that the second call did not return the image of the first signals.
    EXPECT_NE(a, b);
    // DoRecon is the same operation on the same object.
    std::vector<float> viaAlias(40 * 40);
    // Cleared again, so that a creation count equal to the previous one shows DoRecon reusing the
    // same buffers, not building its own.
    clfault::Reset();
    ASSERT_EQ(DoRecon(viaAlias.data(), second.data(), sensor.data(), c.n, c.dx, c.m_to_px, c.initial_distance, c.M,
                      c.N),
              0);
    EXPECT_EQ(viaAlias, b);
    EXPECT_EQ(clfault::Calls("clCreateBuffer"), view ? 1 : 0);
}

// Whether the rows are sent depends on their contents, not on the array's address: the same vector
// is passed again with one value changed.
TEST_P(BackProjectionForms, ChangedSensorRowsAreUploadedAgain) {
    const bool view = std::get<0>(GetParam());
    const Geometry g{"moved", 24, 6, Placement::RingOutside, 2};
    const BackProjectionCase c = CaseOf(g);
    std::vector<float> sensor = Sensors(g);
    const std::vector<float> sig = Signals(c.M, c.N, 8);
    std::vector<float> recon(24 * 24);
    Form2D(view);
    ASSERT_EQ(Project(c, recon, sig, sensor), 0);
    // Moves the x of the fourth sensor by a millimetre, about 27 samples, so an image made from
    // the old rows would fall outside the model's bounds.
    sensor[3] += 0.001f;
    clfault::Reset();
    ASSERT_EQ(Project(c, recon, sig, sensor), 0);
    // The view needs only the sensor rows written; the copy needs the signals as well, as in every
    // call.
    EXPECT_EQ(clfault::Calls("clEnqueueWriteBuffer"), view ? 1 : 2);
    EXPECT_EQ(clfault::Calls("clCreateBuffer"), view ? 1 : 0) << "the geometry is the same: no buffer is rebuilt";
    EXPECT_EQ(testsupport::OutOfBoundsFraction(recon, testsupport::ReferenceBackProjection(c, sig, sensor)), 0.0);
    // A failed call may leave its upload unexecuted: the next call uploads the same rows again.
    clfault::Reset();
    // The enqueue fails after the writes were queued, so the rows held on the host no longer prove
    // what the device holds.
    clfault::Arm("clEnqueueNDRangeKernel", 1, CL_OUT_OF_RESOURCES);
    Captured([&] { EXPECT_EQ(Project(c, recon, sig, sensor), 1); });
    clfault::Reset();
    ASSERT_EQ(Project(c, recon, sig, sensor), 0);
    // The rows are unchanged since the failed call, so a second write in the copy form, or a first
    // with the view, can only come from distrusting that call's upload.
    EXPECT_EQ(clfault::Calls("clEnqueueWriteBuffer"), view ? 1 : 2);
}

// A new object asks the device once whether it reads host memory; a failed answer is the call's
// one report, and the next call asks again.
TEST_P(BackProjection, TheDevicesHostMemoryIsAskedWhenTheObjectFirstBuilds) {
    // The answer is kept per object, so the question is asked again only if the call has to make a
    // new one.
    DestroyOperation(KorvexGpu->bp2D);
    // A new object settles its form by the variable (without asking the device's type).
    setenv("KORVEX_BACKPROJECTION", FormName(GetParam()).c_str(), 1);
    const Geometry g{"form", 20, 6, Placement::RingOutside, 2};
    const BackProjectionCase c = CaseOf(g);
    const std::vector<float> sensor = Sensors(g), sig = Signals(c.M, c.N, 9);
    std::vector<float> recon(20 * 20);
    // The first clGetDeviceInfo is the question about host memory, since the variable has already
    // settled the kernels' form. After the failing call the helper runs the lambda again without
    // the fault, and the checks below look at that second run.
    testsupport::ExpectReportThenRecovery(
        {"form_query", "clGetDeviceInfo", 1, "Error: clGetDeviceInfo (CL_DEVICE_HOST_UNIFIED_MEMORY)\n",
         "korvexct_backprojection"},
        [&] { return Project(c, recon, sig, sensor); });
    EXPECT_TRUE(TestAccess::Signals(*KorvexGpu->bp2D).form.known);
    EXPECT_EQ(TestAccess::Signals(*KorvexGpu->bp2D).form.viewsHost, DeviceSharesHostMemory(*KorvexGpu));
    // Separates the queries made so far, including the one in the check above, from those of the
    // next call.
    clfault::Reset();
    ASSERT_EQ(Project(c, recon, sig, sensor), 0);
    EXPECT_EQ(clfault::Calls("clGetDeviceInfo"), 0) << "asked once per object";
    EXPECT_EQ(testsupport::OutOfBoundsFraction(recon, testsupport::ReferenceBackProjection(c, sig, sensor)), 0.0);
    EXPECT_EQ(KorvexGpu->bp2D->Form(), GetParam());
    // Without this, objects made by later tests would take this form from the environment.
    unsetenv("KORVEX_BACKPROJECTION");
}

// Without the variable a new object asks the device's type once, after its host memory: CPU
// devices take the window form.  A failed answer is the call's one report; the next call asks
// again.  The variable forces either form; any other value leaves the choice to the device.
TEST_F(BackProjectionCalls, TheFormFollowsTheDeviceTypeUnlessTheVariableNamesOne) {
    // The test asks the device itself, before the counters are cleared, to know the expected form
    // without relying on the object under test.
    cl_device_type type = 0;
    ASSERT_EQ(clGetDeviceInfo(KorvexGpu->deviceInfo.device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr), CL_SUCCESS);
    // The type is a bit field, so the CPU bit is masked out rather than compared for equality.
    const BackProjectionForm deviceForm =
        (type & CL_DEVICE_TYPE_CPU) != 0 ? BackProjectionForm::Window : BackProjectionForm::Gather;
    const Geometry g{"device_form", 22, 6, Placement::RingOutside, 2};
    const BackProjectionCase c = CaseOf(g);
    const std::vector<float> sensor = Sensors(g), sig = Signals(c.M, c.N, 12);
    std::vector<float> recon(22 * 22);
    unsetenv("KORVEX_BACKPROJECTION");
    DestroyOperation(KorvexGpu->bp2D);
    clfault::Reset();
    // The fault is set on the second clGetDeviceInfo: the first asks about host memory, the second
    // about the device's type.
    testsupport::ExpectReportThenRecovery(
        {"type_query", "clGetDeviceInfo", 2, "Error: clGetDeviceInfo (CL_DEVICE_TYPE)\n", "korvexct_backprojection"},
        [&] { return Project(c, recon, sig, sensor); });
    EXPECT_TRUE(KorvexGpu->bp2D->FormKnown());
    EXPECT_EQ(KorvexGpu->bp2D->Form(), deviceForm);
    EXPECT_EQ(testsupport::OutOfBoundsFraction(recon, testsupport::ReferenceBackProjection(c, sig, sensor)), 0.0);
    // The comparison is exact: "Window" with a capital is not the accepted "window" and leaves the
    // choice to the device.
    for (const char* value : {"gather", "window", "Window", ""}) {
        setenv("KORVEX_BACKPROJECTION", value, 1);
        // The form is settled once per object, so each value of the variable needs a new one to be
        // noticed.
        DestroyOperation(KorvexGpu->bp2D);
        ASSERT_EQ(Project(c, recon, sig, sensor), 0) << value;
        const std::string v = value;
        EXPECT_EQ(KorvexGpu->bp2D->Form(), v == "gather"   ? BackProjectionForm::Gather
                                           : v == "window" ? BackProjectionForm::Window
                                                           : deviceForm)
            << value;
        // The kernel must follow the form; the 2 stands for the two sensor rows.
        EXPECT_EQ(KorvexGpu->bp2D->kernelName, BackProjectionKernelName(KorvexGpu->bp2D->Form(), 2));
    }
    unsetenv("KORVEX_BACKPROJECTION");
}

std::string ViewAndFormName(const ::testing::TestParamInfo<std::tuple<bool, BackProjectionForm>>& info) {
    return std::string(std::get<0>(info.param) ? "host_view_" : "device_copy_") + FormName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(SignalMatrix, BackProjectionForms,
                         ::testing::Combine(::testing::Values(true, false), ::testing::ValuesIn(kForms)),
                         ViewAndFormName);

// The initial distance is part of the geometry the object keeps, so changing it alone is enough
// for a rebuild, even though no buffer's size depends on it.
TEST_P(BackProjection, ChangedInitialDistanceRebuildsAllThreeBuffers) {
    const Geometry g{"rebuild", 20, 8, Placement::RingOutside, 2};
    BackProjectionCase c = CaseOf(g);
    const std::vector<float> sensor = Sensors(g);
    const std::vector<float> sig = Signals(c.M, c.N, 3);
    std::vector<float> recon(20 * 20);
    ASSERT_EQ(Project(c, recon, sig, sensor), 0);
    clfault::Reset();
    c.initial_distance += 1.0f;
    ASSERT_EQ(Project(c, recon, sig, sensor), 0);
    // The count is three in either form of the signal matrix. With a copy, the matrix, the sensor
    // rows and the image are rebuilt; with a view, the sensor rows and the image are, and the
    // third is the view that the call makes and releases.
    EXPECT_EQ(clfault::Calls("clReleaseMemObject"), 3);
    EXPECT_EQ(clfault::Calls("clCreateBuffer"), 3);
    EXPECT_EQ(testsupport::OutOfBoundsFraction(recon, testsupport::ReferenceBackProjection(c, sig, sensor)), 0.0);
    // A NaN parameter never equals the kept one: every call rebuilds.
    c.dx = NAN;
    // This call leaves NaN as the kept value; the next one compares NaN with NaN, which is
    // unequal, and rebuilds although nothing has changed.
    ASSERT_EQ(Project(c, recon, sig, sensor), 0);
    clfault::Reset();
    ASSERT_EQ(Project(c, recon, sig, sensor), 0);
    EXPECT_EQ(clfault::Calls("clCreateBuffer"), 3);
}

TEST_P(BackProjection, PaddedRowsAndWorkSizes) {
    const Geometry g{"pad", 17, 5, Placement::RingOutside, 3};
    const BackProjectionCase c = CaseOf(g);
    const std::vector<float> sensor = Sensors(g);
    std::vector<float> recon(17 * 17);
    ASSERT_EQ(Project(c, recon, Signals(c.M, c.N, 4), sensor), 0);
    const CLBackProjection3D& op = *KorvexGpu->bp3D;
    const PaddedSensorRows& rows = TestAccess::SensorRows(op);
    // Five sensors are padded to eight, so row r starts at 8 * r on the device and at 5 * r in the
    // caller's array; the three rows take 24 floats.
    EXPECT_EQ(rows.N_pad, 8);
    ASSERT_EQ(rows.padded.size(), 24u);
    // The places after the last sensor must hold zeros, not leftovers: element 8 is the y of
    // sensor 0, while 5 to 7 are padding.
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(rows.padded[r * 8 + j], j < 5 ? sensor[r * 5 + j] : 0.0f) << r << "," << j;
    EXPECT_EQ(op.kernelName, GetParam() == BackProjectionForm::Window ? "doRecon3dWindow" : "doRecon3d");
    if (GetParam() == BackProjectionForm::Gather) {
        // OpenCL wants a global size that is a multiple of the group's, so the side of 17 is
        // rounded up to 32 in groups of 16.
        EXPECT_EQ(op.globalWorkSize[0], 32u);
        EXPECT_EQ(op.globalWorkSize[1], 32u);
        EXPECT_EQ(op.localWorkSize[0], 16u);
        EXPECT_EQ(op.localWorkSize[1], 16u);
    } else {
        // Five blocks of 4 pixels per side, in groups of 8 x 2 blocks.
        EXPECT_EQ(op.globalWorkSize[0], 8u);
        // The five blocks per side are rounded up to a multiple of the group in each direction: to
        // 8 in the first and to 6 in the second.
        EXPECT_EQ(op.globalWorkSize[1], 6u);
        EXPECT_EQ(op.localWorkSize[0], 8u);
        EXPECT_EQ(op.localWorkSize[1], 2u);
    }
    // The image keeps its true size of 17 * 17 floats, 1156 bytes, although the work sizes are
    // rounded up.
    EXPECT_EQ(op.outBytes, 17u * 17u * 4u);
}

// A form whose kernel cannot be created is refused with the one report; the object keeps its form.
TEST_P(BackProjection, AFormThatCannotBeCreatedLeavesTheCurrentOne) {
    const BackProjectionForm other =
        GetParam() == BackProjectionForm::Window ? BackProjectionForm::Gather : BackProjectionForm::Window;
    // SetUp has already put the object in the parameter's form, so the first clCreateKernel from
    // here on is the one for the other form.
    clfault::Arm("clCreateKernel", 1, CL_OUT_OF_RESOURCES);
    int result = 0;
    const std::string out = Captured([&] { result = KorvexGpu->bp2D->UseForm(other); });
    clfault::Reset();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(std::regex_match(out, ReportRegex("Error: Creating Kernel from program. (clCreateKernel)",
                                                  "OUT_OF_RESOURCES (-5)", "korvexct_backprojection")))
        << out;
    // The checks from here on show that the refusal changed nothing: the form is still reported,
    // and a reconstruction with it still matches the model.
    EXPECT_EQ(KorvexGpu->bp2D->Form(), GetParam());
    const Geometry g{"kept", 12, 6, Placement::RingOutside, 2};
    const BackProjectionCase c = CaseOf(g);
    const std::vector<float> sensor = Sensors(g), sig = Signals(c.M, c.N, 13);
    std::vector<float> recon(12 * 12);
    ASSERT_EQ(Project(c, recon, sig, sensor), 0);
    EXPECT_EQ(testsupport::OutOfBoundsFraction(recon, testsupport::ReferenceBackProjection(c, sig, sensor)), 0.0);
}

// The last argument is the sensor count, here 0. The call must report this and leave the image
// alone, which the value 7 in each pixel shows.
TEST_F(BackProjectionCalls, RejectsSizesThatLeaveNoSensorRow) {
    std::vector<float> recon(4, 7.0f), sig(4), sensor(2);
    int result = 0;
    const std::string out =
        Captured([&] { result = DoRecon2D(recon.data(), sig.data(), sensor.data(), 2, 1.0f, 1.0f, 0.0f, 4, 0); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "Error: the sensor rows need at least one sensor\n");
    EXPECT_EQ(recon, std::vector<float>(4, 7.0f));
}

INSTANTIATE_TEST_SUITE_P(Forms, BackProjection, ::testing::ValuesIn(kForms), FormParamName);

// Uses no fixture, because a fixture would make the context that the test removes. Later tests get
// a new one from EnsureContext in their SetUp.
TEST(BackProjectionWithoutContext, ReturnsOneAndTouchesNothing) {
    CleanUpCL();
    std::vector<float> recon(4, 7.0f), sig(4), sensor(2);
    // Starting at 0, the success value, means that each 1 checked below was returned by a call.
    int a = 0, b = 0, c = 0;
    const std::string out = Captured([&] {
        a = DoRecon2D(recon.data(), sig.data(), sensor.data(), 2, 1.0f, 1.0f, 0.0f, 4, 1);
        b = DoRecon(recon.data(), sig.data(), sensor.data(), 2, 1.0f, 1.0f, 0.0f, 4, 1);
        c = DoRecon3D(recon.data(), sig.data(), sensor.data(), 2, 1.0f, 1.0f, 0.0f, 4, 1);
    });
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 1);
    // Unlike a failed OpenCL call, a missing context is answered by the result alone, without a
    // message.
    EXPECT_EQ(out, "");
    EXPECT_EQ(recon, std::vector<float>(4, 7.0f));
}

using BackProjectionFault = testsupport::FaultCase;

// Pairs each fault with each form of the kernels; the reports are the same for both.
class BackProjectionReports : public BackProjectionCalls,
                              public ::testing::WithParamInterface<std::tuple<BackProjectionFault, BackProjectionForm>> {
protected:
    void SetUp() override {
        BackProjectionCalls::SetUp();
        Use(std::get<1>(GetParam()));
        clfault::Reset();
    }
    void TearDown() override {
        // Restores the matrix form before the base class clears the injector, so that the calls
        // this makes are not left in the counters either.
        Form2D(DeviceSharesHostMemory(*KorvexGpu));
        BackProjectionCalls::TearDown();
    }
};

std::string FaultAndFormName(const ::testing::TestParamInfo<std::tuple<BackProjectionFault, BackProjectionForm>>& info) {
    return std::string(std::get<0>(info.param).label) + "_" + FormName(std::get<1>(info.param));
}

// Each fault on a call that must build its device objects (a new image side every time).  The
// label's prefix names the form of the signal matrix the table is written for.
TEST_P(BackProjectionReports, OneReportAndResultOneThenTheContextStillWorks) {
    const BackProjectionFault& f = std::get<0>(GetParam());
    // Grows with each instance, from 31 upwards. A side that no earlier instance used differs from
    // the kept geometry and forces the buffers and arguments to be made again, without which most
    // of the faults would never be reached.
    static int side = 30;
    const Geometry g{"fault", ++side, 6, Placement::RingOutside, 2};
    const BackProjectionCase c = CaseOf(g);
    const std::vector<float> sensor = Sensors(g), sig = Signals(c.M, c.N, 5);
    std::vector<float> recon(static_cast<size_t>(c.n) * c.n);
    // True when the label begins with "view_": "view_arg_n" selects the view and "arg_n" the copy.
    // A new table entry must therefore carry the right prefix, or its call numbers will not fit.
    Form2D(std::string(f.label).rfind("view_", 0) == 0);
    testsupport::ExpectReportThenRecovery(f, [&] { return Project(c, recon, sig, sensor); });
    // The image comes from the call that followed the failed one, so this shows that the object
    // recovered completely.
    EXPECT_EQ(testsupport::OutOfBoundsFraction(recon, testsupport::ReferenceBackProjection(c, sig, sensor)), 0.0);
    const SignalMatrixInput& signals = TestAccess::Signals(*KorvexGpu->bp2D);
    EXPECT_FALSE(signals.form.viewsHost && signals.obj_pSigMat.held())
        << "no view of the caller's matrix outlives the call";
}

// With a view of the caller's matrix the persistent buffers are the sensor rows and the image;
// each call then makes the view and binds it as argument 1.
INSTANTIATE_TEST_SUITE_P(
    HostView, BackProjectionReports,
    ::testing::Combine(::testing::Values(
        BackProjectionFault{"view_sensor_buffer", "clCreateBuffer", 1, "Error: clCreateBuffer (obj_Sensor)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"view_output_buffer", "clCreateBuffer", 2, "Error: clCreateBuffer (obj_Out)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"view_arg_recon", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_recon)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"view_arg_sensor", "clSetKernelArg", 2, "Error: Setting kernel argument. (obj_Sensor)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"view_arg_n", "clSetKernelArg", 3, "Error: Setting kernel argument. (in_n)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"view_arg_dx", "clSetKernelArg", 4, "Error: Setting kernel argument. (in_dx)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"view_arg_m_to_px", "clSetKernelArg", 5, "Error: Setting kernel argument. (in_m_to_px)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"view_arg_initial_distance", "clSetKernelArg", 6,
                            "Error: Setting kernel argument. (in_initial_distance)\n", "korvexct_backprojection"},
        BackProjectionFault{"view_arg_M_N", "clSetKernelArg", 7, "Error: Setting kernel argument. (in_M_N)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"view_signal_view", "clCreateBuffer", 3, "Error: clCreateBuffer (obj_pSigMat)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"view_arg_sigmat", "clSetKernelArg", 8, "Error: Setting kernel argument. (obj_pSigMat)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"view_write_sensors", "clEnqueueWriteBuffer", 1,
                            "Error: clEnqueueWriteBuffer (obj_Sensor)\n", "korvexct_backprojection"},
        BackProjectionFault{"view_enqueue", "clEnqueueNDRangeKernel", 1, "Error: clEnqueueNDRangeKernel\n",
                            "korvexct_setup"},
        BackProjectionFault{"view_read", "clEnqueueReadBuffer", 1,
                            "Error: clEnqueueReadBuffer failed. (clEnqueueReadBuffer)\n", "korvexct_setup"}),
                       ::testing::ValuesIn(kForms)),
    FaultAndFormName);

// Here the matrix is a persistent buffer made before the other two, so each call number differs
// from the view's table: the matrix is bound by the second clSetKernelArg instead of the eighth,
// and its upload comes before that of the sensors. Numbers count the calls of one function, not of
// all.
INSTANTIATE_TEST_SUITE_P(
    DeviceCopy, BackProjectionReports,
    ::testing::Combine(::testing::Values(
        BackProjectionFault{"signal_buffer", "clCreateBuffer", 1, "Error: clCreateBuffer (obj_pSigMat)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"sensor_buffer", "clCreateBuffer", 2, "Error: clCreateBuffer (obj_Sensor)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"output_buffer", "clCreateBuffer", 3, "Error: clCreateBuffer (obj_Out)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"arg_recon", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_recon)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"arg_sigmat", "clSetKernelArg", 2, "Error: Setting kernel argument. (obj_pSigMat)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"arg_sensor", "clSetKernelArg", 3, "Error: Setting kernel argument. (obj_Sensor)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"arg_n", "clSetKernelArg", 4, "Error: Setting kernel argument. (in_n)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"arg_dx", "clSetKernelArg", 5, "Error: Setting kernel argument. (in_dx)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"arg_m_to_px", "clSetKernelArg", 6, "Error: Setting kernel argument. (in_m_to_px)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"arg_initial_distance", "clSetKernelArg", 7,
                            "Error: Setting kernel argument. (in_initial_distance)\n", "korvexct_backprojection"},
        BackProjectionFault{"arg_M_N", "clSetKernelArg", 8, "Error: Setting kernel argument. (in_M_N)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"write_signals", "clEnqueueWriteBuffer", 1, "Error: clEnqueueWriteBuffer (obj_pSigMat)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"write_sensors", "clEnqueueWriteBuffer", 2, "Error: clEnqueueWriteBuffer (obj_Sensor)\n",
                            "korvexct_backprojection"},
        BackProjectionFault{"enqueue", "clEnqueueNDRangeKernel", 1, "Error: clEnqueueNDRangeKernel\n",
                            "korvexct_setup"},
        BackProjectionFault{"read", "clEnqueueReadBuffer", 1,
                            "Error: clEnqueueReadBuffer failed. (clEnqueueReadBuffer)\n", "korvexct_setup"}),
                       ::testing::ValuesIn(kForms)),
    FaultAndFormName);

// The rebuild releases the geometry's buffers first; a view of the caller's matrix is released
// at the end of every call, after the image is read.
class BackProjectionReleases : public BackProjectionForms {};

TEST_P(BackProjectionReleases, ReleaseReportsOnARebuildCarryOn) {
    const bool view = std::get<0>(GetParam());
    const BackProjectionForm form = std::get<1>(GetParam());
    const Geometry g{"release", 51, 6, Placement::RingOutside, 2};
    const BackProjectionCase c = CaseOf(g);
    const std::vector<float> sensor = Sensors(g), sig = Signals(c.M, c.N, 6);
    std::vector<float> recon(static_cast<size_t>(c.n) * c.n);
    // A slightly different scale with the same side and counts: enough to make the kept geometry
    // differ, so that the second call releases the old buffers.
    BackProjectionCase changed = c;
    changed.m_to_px *= 1.01f;
    // The names are listed in the order of release. In the copy form all three buffers go at the
    // rebuild; with a view, the sensor rows and the image go then, and the view follows at the end
    // of the call.
    testsupport::ExpectReleaseReportsCarryOn(
        {view ? std::vector<std::string>{"obj_Sensor", "obj_Out", "obj_pSigMat"}
              : std::vector<std::string>{"obj_pSigMat", "obj_Sensor", "obj_Out"},
         "korvexct_backprojection",
         [&] {
             // The last lambda destroys the object, so both forms have to be set again on a new
             // one before each run.
             Use(form);
             Form2D(view);
             return Project(c, recon, sig, sensor);
         },
         [&] {
             // A failed release is reported but does not stop the call, so the result and the
             // image are still checked for the changed geometry.
             const int result = Project(changed, recon, sig, sensor);
             EXPECT_EQ(testsupport::OutOfBoundsFraction(recon, testsupport::ReferenceBackProjection(changed, sig, sensor)),
                       0.0);
             return result;
         },
         [] { DestroyOperation(KorvexGpu->bp2D); }});
}

INSTANTIATE_TEST_SUITE_P(SignalMatrix, BackProjectionReleases,
                         ::testing::Combine(::testing::Values(true, false), ::testing::ValuesIn(kForms)),
                         ViewAndFormName);

// Works on an object of its own, so the renamed kernel cannot disturb the one shared through the
// context.
TEST(BackProjectionKernel, MissingFromTheProgramFailsAtItsFirstUse) {
    testsupport::EnsureContext();
    CLBackProjection2D* op = nullptr;
    std::string out = Captured([&] { op = new CLBackProjection2D(KorvexGpu); });
    EXPECT_EQ(out, "") << "the program defines doRecon";
    // Choosing a form first gives the object a kernel for the lines below to release.
    ASSERT_EQ(op->UseForm(BackProjectionForm::Gather), 0);
    op->kernelName = "renamed";
    clReleaseKernel(op->kernel);
    // The pointer is cleared because its kernel is already released; otherwise a later release of
    // the object would do it a second time. It also makes the first clSetKernelArg fail with
    // CL_INVALID_KERNEL, the -48 expected in the report.
    op->kernel = nullptr;
    std::vector<float> recon(4), sig(8), sensor(2);
    int result = 0;
    out = Captured([&] { result = op->Reconstruct(recon.data(), sig.data(), sensor.data(), 2, 1, 1, 0, 8, 1); });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(std::regex_match(out, ReportRegex("Error: Setting kernel argument. (obj_recon)\n",
                                                  "INVALID_KERNEL (-48)", "korvexct_backprojection")))
        << out;
    // The context does not own this object, so the test releases its device objects and deletes it
    // itself.
    op->Release();
    delete op;
}

}  // namespace
