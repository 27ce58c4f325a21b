// Resampling ("interp2d") against a NumPy bilinear oracle, and resampling followed by
// back-projection against the composition of the two single operations; buffer reuse, the two
// forms of the input image (a view of the caller's array, a copy) and the report texts of both
// objects through the fault injector; the resampling with back-projection in both forms of the
// back-projection (the gather form and the windowed form of CPU devices).
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "BackProjectionForm.h"
#include "CLInterp2D.h"
#include "CLInterp2DRecon.h"
#include "DestroyOperation.h"
#include "ClFault.h"
#include "FaultCases.h"
#include "MyGpu.h"
#include "SignalMatrixInput.h"
#include "TestAccess.h"
#include "TestSupport.h"
#include "korvexctcl.h"

using namespace korvex;

using testsupport::Captured;
using testsupport::ReportRegex;

namespace {

// The generator starts from the given seed on each call, so equal arguments give equal data within
// a run, and tests that need different inputs pass different seeds. Values lie in [-1, 1), the
// range that the error bound of the bilinear test relies on.
std::vector<float> Random(size_t count, unsigned seed) {
    std::vector<float> v(count);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (float& x : v) x = u(rng);
    return v;
}

// Coordinates are stored row by row, not sensor by sensor: x at 0..N-1, y at N..2N-1, and with
// three rows z at 2N..3N-1. For N = 6, sensor 1 has its x at index 1 and its y at index 7. The
// sensors sit evenly on a circle of radius 0.04.
std::vector<float> RingSensors(int N, int rows) {
    std::vector<float> s(static_cast<size_t>(rows) * N, 0.0f);
    for (int j = 0; j < N; ++j) {
        s[j] = static_cast<float>(0.04 * std::cos(2 * M_PI * j / N));
        s[N + j] = static_cast<float>(0.04 * std::sin(2 * M_PI * j / N));
        // With two rows the vector ends at 2N, so this write has to stay behind the check. The
        // heights repeat 0, 0.001, 0.002, which keeps the 3D sensors out of a single plane.
        if (rows == 3) s[2 * N + j] = 0.001f * (j % 3);
    }
    return s;
}

// A context's resampling object (`slot`) with its input image made over the caller's array
// (devices sharing host memory) or copied to the device (the others); switching rebuilds its
// objects.
template <class Operation>
Operation& WithInputForm(Operation*& slot, bool viewsHost) {
    if (slot == nullptr) slot = new Operation(KorvexGpu);
    Operation& op = *slot;
    SignalForm& form = TestAccess::Signals(op).form;
    if (!form.known || form.viewsHost != viewsHost) op.dirty = true;
    form.Force(viewsHost);
    return op;
}

CLInterp2D& InterpForm(bool viewsHost) { return WithInputForm(KorvexGpu->interp2D, viewsHost); }

constexpr BackProjectionForm kForms[] = {BackProjectionForm::Gather, BackProjectionForm::Window};

std::string FormName(BackProjectionForm form) { return form == BackProjectionForm::Window ? "window" : "gather"; }

// A context's resampling with back-projection object in the given form of its input image and
// of its back-projection.
template <class Operation>
Operation& ReconIn(Operation*& slot, bool viewsHost, BackProjectionForm form) {
    Operation& op = WithInputForm(slot, viewsHost);
    EXPECT_EQ(op.UseForm(form), 0);
    return op;
}

// The resampling objects back in the device's own forms, for the tests that follow.
void RestoreInputForms() {
    if (KorvexGpu == nullptr) return;
    const bool natural = DeviceSharesHostMemory(*KorvexGpu);
    BackProjectionForm form = BackProjectionForm::Gather;
    ASSERT_EQ(ChooseBackProjectionForm(KorvexGpu->deviceInfo.device, form), CL_SUCCESS);
    if (KorvexGpu->interp2D != nullptr) WithInputForm(KorvexGpu->interp2D, natural);
    if (KorvexGpu->interpRecon2D != nullptr) ReconIn(KorvexGpu->interpRecon2D, natural, form);
    if (KorvexGpu->interpRecon3D != nullptr) ReconIn(KorvexGpu->interpRecon3D, natural, form);
}

class Interpolation : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureContext();
        clfault::Reset();
    }
    void TearDown() override {
        RestoreInputForms();
        clfault::Reset();
    }
};

class InterpolationForms : public Interpolation, public ::testing::WithParamInterface<bool> {};

// Parameters: whether the input image is a view of the caller's array, and the back-projection's form.
class ReconForms : public Interpolation, public ::testing::WithParamInterface<std::tuple<bool, BackProjectionForm>> {};

std::string ViewAndFormName(const ::testing::TestParamInfo<std::tuple<bool, BackProjectionForm>>& info) {
    return std::string(std::get<0>(info.param) ? "view_" : "copy_") + FormName(std::get<1>(info.param));
}

// The label becomes part of the test name, so it may hold only letters, digits and underscores and
// must be unique within the suite.
struct ResampleCase {
    const char* label;
    int32_t inWidth, inHeight, outWidth, outHeight;
};

class ResampleAgainstNumPy : public Interpolation, public ::testing::WithParamInterface<ResampleCase> {};

TEST_P(ResampleAgainstNumPy, Bilinear) {
    const ResampleCase& c = GetParam();
    const std::vector<float> in = Random(static_cast<size_t>(c.inWidth) * c.inHeight, 11);
    std::vector<float> out(static_cast<size_t>(c.outWidth) * c.outHeight + 8, 777.0f);
    ASSERT_EQ(Interp2D(out.data(), in.data(), c.inWidth, c.inHeight, c.outWidth, c.outHeight, 0), 0);
    for (size_t i = static_cast<size_t>(c.outWidth) * c.outHeight; i < out.size(); ++i) ASSERT_EQ(out[i], 777.0f);
    out.resize(static_cast<size_t>(c.outWidth) * c.outHeight);
    EXPECT_EQ(TestAccess::Arguments(*KorvexGpu->interp2D).Scale.s[0],
              static_cast<float>(c.inWidth - 1) / static_cast<float>(c.outWidth - 1));

    testsupport::ScratchDir dir;
    testsupport::WriteRaw(dir.File("in.f32"), in);
    ASSERT_TRUE(testsupport::RunOracle("bilinear.py", {dir.File("in.f32"), std::to_string(c.inWidth),
                                                       std::to_string(c.inHeight), std::to_string(c.outWidth),
                                                       std::to_string(c.outHeight), dir.File("out.f64")}));
    const std::vector<double> expected = testsupport::ReadRaw<double>(dir.File("out.f64"));
    ASSERT_EQ(expected.size(), out.size());
    // Positions agree exactly (both float32); the kernel's float weights and sums of values in
    // [-1, 1] leave at most a few float ulps of 1.
    double worst = 0.0;
    for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::fabs(out[i] - expected[i]));
    EXPECT_LT(worst, 1e-6);
}

// The cases cover shrinking one axis with the other unchanged, enlarging both, enlarging only the
// rows, and small odd sizes shrunk by different factors (16 / 4 = 4 across, 16 / 2 = 8 down).
INSTANTIATE_TEST_SUITE_P(
    Sizes, ResampleAgainstNumPy,
    ::testing::Values(ResampleCase{"signal_2048x256_to_512x256", 2048, 256, 512, 256},
                      ResampleCase{"upsample_both", 37, 11, 100, 40}, ResampleCase{"sensors_256_to_512", 64, 256, 64, 512},
                      ResampleCase{"odd_sizes", 17, 17, 5, 3}),
    [](const ::testing::TestParamInfo<ResampleCase>& info) { return std::string(info.param.label); });

// A single output column or row takes the first input column or row: the pitch (in - 1)/(out - 1)
// would divide by zero and fill the output with NaN.
TEST_F(Interpolation, SingleOutputColumnOrRowTakesTheFirstInput) {
    const int32_t w = 9, h = 5;
    const std::vector<float> in = Random(w * h, 13);
    std::vector<float> column(h), row(w), one(1);
    ASSERT_EQ(Interp2D(column.data(), in.data(), w, h, 1, h, 0), 0);
    for (int y = 0; y < h; ++y) EXPECT_EQ(column[y], in[y * w]) << y;
    ASSERT_EQ(Interp2D(row.data(), in.data(), w, h, w, 1, 0), 0);
    for (int x = 0; x < w; ++x) EXPECT_EQ(row[x], in[x]) << x;
    ASSERT_EQ(Interp2D(one.data(), in.data(), w, h, 1, 1, 0), 0);
    EXPECT_EQ(one[0], in[0]);
}

TEST_F(Interpolation, EqualSizesAreTheIdentity) {
    const std::vector<float> in = Random(300 * 7, 12);
    std::vector<float> out(in.size());
    ASSERT_EQ(Interp2D(out.data(), in.data(), 300, 7, 300, 7, 5), 0);
    EXPECT_EQ(TestAccess::Arguments(*KorvexGpu->interp2D).Scale.s[0], 1.0f);
    EXPECT_EQ(TestAccess::Arguments(*KorvexGpu->interp2D).Scale.s[1], 1.0f);
    EXPECT_EQ(out, in);
}

// A neighbour of weight 0 is not read: a non-finite sample stays at its own outputs and does not
// spread to those beside it (equal sizes put every output on an input sample).
TEST_F(Interpolation, ANonFiniteSampleDoesNotReachOutputsThatGiveItNoWeight) {
    const int32_t w = 8, h = 3;
    std::vector<float> in = Random(w * h, 14);
    in[1 * w + 3] = NAN;
    in[2 * w + 6] = INFINITY;
    std::vector<float> out(in.size());
    ASSERT_EQ(Interp2D(out.data(), in.data(), w, h, w, h, 0), 0);
    for (size_t i = 0; i < in.size(); ++i) {
        if (std::isfinite(in[i])) {
            EXPECT_EQ(out[i], in[i]) << i;
        }
    }
    EXPECT_TRUE(std::isnan(out[1 * w + 3]));
    EXPECT_EQ(out[2 * w + 6], INFINITY);
}

// The view is an image over the caller's array, made, bound and released by each call; the copy
// form writes the persistent image.  Both forms give the same image (the oracle test above runs
// the device's own form).
TEST_P(InterpolationForms, SecondCallWithNewDataCreatesNoDeviceObjects) {
    const bool view = GetParam();
    const std::vector<float> a = Random(2048 * 256, 1), b = Random(2048 * 256, 2);
    std::vector<float> outA(512 * 256), outB(512 * 256), otherForm(512 * 256);
    InterpForm(!view);
    ASSERT_EQ(Interp2D(otherForm.data(), b.data(), 2048, 256, 512, 256, 3), 0);
    InterpForm(view);
    ASSERT_EQ(Interp2D(outA.data(), a.data(), 2048, 256, 512, 256, 3), 0);
    EXPECT_FALSE(view && TestAccess::Signals(*KorvexGpu->interp2D).obj_pSigMat.held()) << "no view outlives its call";
    EXPECT_EQ(TestAccess::Arguments(*KorvexGpu->interp2D).Scale.s[0], 2047.0f / 511.0f);
    EXPECT_EQ(TestAccess::Arguments(*KorvexGpu->interp2D).Scale.s[1], 1.0f);
    clfault::Reset();
    ASSERT_EQ(Interp2D(outB.data(), b.data(), 2048, 256, 512, 256, 3), 0);
    EXPECT_EQ(clfault::Calls("clCreateImage"), view ? 1 : 0);
    EXPECT_EQ(clfault::Calls("clSetKernelArg"), view ? 1 : 0);
    EXPECT_EQ(clfault::Calls("clEnqueueWriteImage"), view ? 0 : 1);
    EXPECT_EQ(clfault::Calls("clReleaseMemObject"), view ? 1 : 0);
    EXPECT_NE(outA, outB);
    EXPECT_EQ(outB, otherForm);
    // in_extra is part of the kept state: a new value rebuilds (the output image and the input
    // image, persistent or the call's view).
    clfault::Reset();
    ASSERT_EQ(Interp2D(outB.data(), b.data(), 2048, 256, 512, 256, 4), 0);
    EXPECT_EQ(clfault::Calls("clCreateImage"), 2);
    EXPECT_EQ(TestAccess::Arguments(*KorvexGpu->interp2D).in_oMN.s[3], 4);
    EXPECT_EQ(TestAccess::Arguments(*KorvexGpu->interp2D).in_oMN.s[2], 0);
}

INSTANTIATE_TEST_SUITE_P(InputImage, InterpolationForms, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "view" : "copy");
                         });

// Interp2DRecon2D/3D equals Interp2D followed by DoRecon2D/3D: the same kernels on the same data.
// In both forms of its input and of its back-projection (Interp2D and DoRecon2D/3D run in the
// device's own; both forms of the back-projection give the same bits).
TEST_P(ReconForms, ResampleAndReconstructEqualsTheComposition) {
    const auto [view, form] = GetParam();
    ReconIn(KorvexGpu->interpRecon2D, view, form);
    ReconIn(KorvexGpu->interpRecon3D, view, form);
    for (int rows : {2, 3}) {
        const int32_t inWidth = 1489, inHeight = 256, M = 280, N = 256, n = 64;
        const std::vector<float> sig = Random(static_cast<size_t>(inWidth) * inHeight, 21);
        const std::vector<float> sensor = RingSensors(N, rows);
        const float dx = 0.04f / 63, mToPx = 5000.0f, init = 57.875f;
        std::vector<float> resampled(static_cast<size_t>(M) * N), composed(n * n), together(n * n);
        ASSERT_EQ(Interp2D(resampled.data(), sig.data(), inWidth, inHeight, M, N, 0), 0);
        auto bp = rows == 3 ? DoRecon3D : DoRecon2D;
        ASSERT_EQ(bp(composed.data(), resampled.data(), sensor.data(), n, dx, mToPx, init, M, N), 0);
        auto ir = rows == 3 ? Interp2DRecon3D : Interp2DRecon2D;
        ASSERT_EQ(ir(together.data(), sig.data(), inWidth, inHeight, M, N, 0, sensor.data(), n, dx, mToPx, init), 0);
        EXPECT_EQ(together, composed) << rows << " rows";
    }
}

TEST_P(ReconForms, ResampleAndReconstructPadsTheResampledSensorCount) {
    const auto [view, form] = GetParam();
    ReconIn(KorvexGpu->interpRecon2D, view, form);
    const int32_t inWidth = 300, inHeight = 4, outWidth = 120, outHeight = 6, n = 20;
    const std::vector<float> sig = Random(static_cast<size_t>(inWidth) * inHeight, 31);
    const std::vector<float> sensor = RingSensors(outHeight, 2);
    std::vector<float> recon(n * n);
    ASSERT_EQ(Interp2DRecon2D(recon.data(), sig.data(), inWidth, inHeight, outWidth, outHeight, 0, sensor.data(), n,
                              0.04f / 19, 5000.0f, 50.0f),
              0);
    const CLInterp2DRecon2D& op = *KorvexGpu->interpRecon2D;
    const PaddedSensorRows& rows = TestAccess::SensorRows(op);
    EXPECT_EQ(rows.N_pad, 8);
    ASSERT_EQ(rows.padded.size(), 16u);
    EXPECT_EQ(rows.padded[6], 0.0f);
    EXPECT_EQ(rows.padded[7], 0.0f);
    EXPECT_EQ(rows.padded[8], sensor[6]);
    EXPECT_EQ(TestAccess::Geometry(op).M_N.s[0], outWidth);
    EXPECT_EQ(TestAccess::Geometry(op).M_N.s[1], outHeight);
    EXPECT_EQ(TestAccess::Resampling(op).Scale.s[1], 3.0f / 5.0f);
    // The back-projection's kernel and work sizes follow its form: five blocks of 4 pixels per
    // side in groups of 8 x 2 blocks, or groups of 16 x 16 pixels.
    const bool window = form == BackProjectionForm::Window;
    const BackProjectionKernel& backProjection = TestAccess::BackProjection(op);
    EXPECT_EQ(backProjection.kernelName, window ? "doReconWindow" : "doRecon");
    EXPECT_EQ(backProjection.globalWorkSize[0], window ? 8u : 32u);
    EXPECT_EQ(backProjection.globalWorkSize[1], window ? 6u : 32u);
    EXPECT_EQ(backProjection.localWorkSize[0], window ? 8u : 16u);
    EXPECT_EQ(backProjection.localWorkSize[1], window ? 2u : 16u);
    // The same call again rebuilds nothing and hands over only the signals (their view, or
    // their copy): the sensor rows are the ones the device holds.
    clfault::Reset();
    ASSERT_EQ(Interp2DRecon2D(recon.data(), sig.data(), inWidth, inHeight, outWidth, outHeight, 0, sensor.data(), n,
                              0.04f / 19, 5000.0f, 50.0f),
              0);
    EXPECT_EQ(clfault::Calls("clCreateBuffer"), 0);
    EXPECT_EQ(clfault::Calls("clCreateImage"), view ? 1 : 0);
    EXPECT_EQ(clfault::Calls("clEnqueueWriteImage"), view ? 0 : 1);
    EXPECT_EQ(clfault::Calls("clEnqueueWriteBuffer"), 0);
    EXPECT_FALSE(view && TestAccess::Signals(op).obj_pSigMat.held()) << "no view outlives its call";
}

// A plain TEST rather than the fixture, whose SetUp would create the context this test needs to be
// absent. Each entry point must return 1 and leave the output array, prefilled with 3, as it was.
TEST(InterpolationWithoutContext, ReturnsOne) {
    CleanUpCL();
    std::vector<float> a(16, 3.0f), b(16);
    EXPECT_EQ(Interp2D(a.data(), b.data(), 4, 4, 4, 4, 0), 1);
    EXPECT_EQ(Interp2DRecon2D(a.data(), b.data(), 4, 4, 4, 4, 0, b.data(), 2, 1, 1, 0), 1);
    EXPECT_EQ(Interp2DRecon3D(a.data(), b.data(), 4, 4, 4, 4, 0, b.data(), 2, 1, 1, 0), 1);
    EXPECT_EQ(a, std::vector<float>(16, 3.0f));
}

using Fault = testsupport::FaultCase;

class Interp2DReports : public Interpolation, public ::testing::WithParamInterface<Fault> {};

// The label's prefix names the form of the input image the case is written for.
TEST_P(Interp2DReports, OneReportThenRecovery) {
    const Fault& f = GetParam();
    static int width = 40;
    ++width;  // a new size each time, so the call builds its device objects
    const std::vector<float> in = Random(static_cast<size_t>(width) * 8, 41);
    std::vector<float> out(20 * 8);
    const bool view = std::string(f.label).rfind("view_", 0) == 0;
    InterpForm(view);
    testsupport::ExpectReportThenRecovery(f, [&] { return Interp2D(out.data(), in.data(), width, 8, 20, 8, 0); });
    EXPECT_FALSE(view && TestAccess::Signals(*KorvexGpu->interp2D).obj_pSigMat.held()) << "no view outlives its call";
}

// With a view of the caller's array the persistent object is the output image; each call then
// makes the view and binds it as argument 1.
INSTANTIATE_TEST_SUITE_P(
    HostView, Interp2DReports,
    ::testing::Values(
        Fault{"view_output_image", "clCreateImage", 1, "clCreateImage failed. (obj_Out)\n", "korvexct_interp2d"},
        Fault{"view_input_image", "clCreateImage", 2, "clCreateImage failed. (obj_pSigMat)\n", "korvexct_interp2d"},
        Fault{"view_arg_out", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_Out)\n", "korvexct_interp2d"},
        Fault{"view_arg_scale", "clSetKernelArg", 2, "Error: Setting kernel argument. (Scale)\n", "korvexct_interp2d"},
        Fault{"view_arg_omn", "clSetKernelArg", 3, "Error: Setting kernel argument. (in_oMN)\n", "korvexct_interp2d"},
        Fault{"view_arg_in", "clSetKernelArg", 4, "Error: Setting kernel argument. (obj_pSigMat)\n",
              "korvexct_interp2d"},
        Fault{"view_read", "clEnqueueReadImage", 1, "Error: clEnqueueReadImage failed.\n", "korvexct_setup"}),
    testsupport::FaultCaseName);

// The number in each entry is the ordinal of the failing call within one Interp2D run, so the
// table also fixes the order: input image before output image, then the arguments from output to
// in_oMN. Reordering those calls in the implementation means reordering the texts here.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, Interp2DReports,
    ::testing::Values(
        Fault{"input_image", "clCreateImage", 1, "clCreateImage failed. (obj_pSigMat)\n", "korvexct_interp2d"},
        Fault{"output_image", "clCreateImage", 2, "clCreateImage failed. (obj_Out)\n", "korvexct_interp2d"},
        Fault{"arg_out", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_Out)\n", "korvexct_interp2d"},
        Fault{"arg_in", "clSetKernelArg", 2, "Error: Setting kernel argument. (obj_pSigMat)\n", "korvexct_interp2d"},
        Fault{"arg_scale", "clSetKernelArg", 3, "Error: Setting kernel argument. (Scale)\n", "korvexct_interp2d"},
        Fault{"arg_omn", "clSetKernelArg", 4, "Error: Setting kernel argument. (in_oMN)\n", "korvexct_interp2d"},
        Fault{"write", "clEnqueueWriteImage", 1, "Error: clEnqueueWriteImage (obj_pSigMat)\n", "korvexct_interp2d"},
        Fault{"read", "clEnqueueReadImage", 1, "Error: clEnqueueReadImage failed.\n", "korvexct_setup"}),
    testsupport::FaultCaseName);

// A rebuild releases the persistent objects: both images in the copy form, the output image
// when each call views the caller's array (the view itself is released by the call).
TEST_P(InterpolationForms, Interp2DReleaseReports) {
    const bool view = GetParam();
    const std::vector<float> in = Random(30 * 8, 42);
    std::vector<float> out(20 * 8);
    auto call = [&](int32_t extra) {
        InterpForm(view);
        return Interp2D(out.data(), in.data(), 30, 8, 20, 8, extra);
    };
    testsupport::ExpectReleaseReportsCarryOn({view ? std::vector<std::string>{"obj_Out"}
                                                   : std::vector<std::string>{"obj_pSigMat", "obj_Out"},
                                              "korvexct_interp2d",
                                              [&] { return call(0); },
                                              [&] { return call(1); },
                                              [] { DestroyOperation(KorvexGpu->interp2D); }});
}

// A new object asks the device once whether it reads host memory; a failed answer is the call's
// one report, and the next call asks again.
TEST_F(Interpolation, TheDevicesHostMemoryIsAskedWhenTheObjectFirstBuilds) {
    DestroyOperation(KorvexGpu->interp2D);
    const std::vector<float> in = Random(30 * 8, 43);
    std::vector<float> out(20 * 8);
    testsupport::ExpectReportThenRecovery({"form_query", "clGetDeviceInfo", 1,
                                           "Error: clGetDeviceInfo (CL_DEVICE_HOST_UNIFIED_MEMORY)\n",
                                           "korvexct_interp2d"},
                                          [&] { return Interp2D(out.data(), in.data(), 30, 8, 20, 8, 0); });
    EXPECT_TRUE(TestAccess::Signals(*KorvexGpu->interp2D).form.known);
    EXPECT_EQ(TestAccess::Signals(*KorvexGpu->interp2D).form.viewsHost, DeviceSharesHostMemory(*KorvexGpu));
    clfault::Reset();
    ASSERT_EQ(Interp2D(out.data(), in.data(), 30, 8, 20, 8, 0), 0);
    EXPECT_EQ(clfault::Calls("clGetDeviceInfo"), 0) << "asked once per object";
}

class Interp2DReconReports : public Interpolation,
                             public ::testing::WithParamInterface<std::tuple<Fault, BackProjectionForm>> {};

std::string FaultAndFormName(const ::testing::TestParamInfo<std::tuple<Fault, BackProjectionForm>>& info) {
    return std::string(std::get<0>(info.param).label) + "_" + FormName(std::get<1>(info.param));
}

// The tables hold in both forms: the windowed kernel takes the gather kernel's arguments.
TEST_P(Interp2DReconReports, OneReportThenRecovery) {
    const Fault& f = std::get<0>(GetParam());
    static int side = 20;
    ++side;
    const std::vector<float> sig = Random(100 * 6, 51);
    const std::vector<float> sensor = RingSensors(6, 2);
    std::vector<float> recon(static_cast<size_t>(side) * side);
    auto call = [&] {
        return Interp2DRecon2D(recon.data(), sig.data(), 100, 6, 50, 6, 0, sensor.data(), side, 0.04f / (side - 1),
                               5000.0f, 50.0f);
    };
    const bool view = std::string(f.label).rfind("view_", 0) == 0;
    ReconIn(KorvexGpu->interpRecon2D, view, std::get<1>(GetParam()));
    testsupport::ExpectReportThenRecovery(f, call);
    EXPECT_FALSE(view && TestAccess::Signals(*KorvexGpu->interpRecon2D).obj_pSigMat.held())
        << "no view outlives its call";
}

// With a view of the caller's array the input image is made and bound by each call, after the
// persistent objects and arguments.
INSTANTIATE_TEST_SUITE_P(
    HostView, Interp2DReconReports,
    ::testing::Combine(::testing::Values(
        Fault{"view_resampled_image", "clCreateImage", 1, "clCreateImage failed. (obj_MyBuffer1)\n",
              "korvexct_Interp2DRecon"},
        Fault{"view_input_image", "clCreateImage", 2, "clCreateImage failed. (obj_pSigMat)\n",
              "korvexct_Interp2DRecon"},
        Fault{"view_resampled_buffer", "clCreateBuffer", 1, "Error: clCreateBuffer (obj_MyBuffer2)\n",
              "korvexct_Interp2DRecon"},
        Fault{"view_arg_1", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_MyBuffer1)\n",
              "korvexct_Interp2DRecon"},
        Fault{"view_arg_2", "clSetKernelArg", 2, "Error: Setting kernel argument. (Scale)\n",
              "korvexct_Interp2DRecon"},
        Fault{"view_arg_4", "clSetKernelArg", 4, "Error: Setting kernel argument. (obj_recon)\n",
              "korvexct_Interp2DRecon"},
        Fault{"view_arg_11", "clSetKernelArg", 11, "Error: Setting kernel argument. (in_M_N)\n",
              "korvexct_Interp2DRecon"},
        Fault{"view_arg_12", "clSetKernelArg", 12, "Error: Setting kernel argument. (obj_pSigMat)\n",
              "korvexct_Interp2DRecon"},
        Fault{"view_write_sensors", "clEnqueueWriteBuffer", 1, "Error: clEnqueueWriteBuffer (obj_Sensor)\n",
              "korvexct_Interp2DRecon"},
        Fault{"view_copy", "clEnqueueCopyImageToBuffer", 1, "Error: clEnqueueCopyImageToBuffer failed.\n",
              "korvexct_setup"}),
                       ::testing::ValuesIn(kForms)),
    FaultAndFormName);

INSTANTIATE_TEST_SUITE_P(
    EveryStep, Interp2DReconReports,
    ::testing::Combine(::testing::Values(
        Fault{"input_image", "clCreateImage", 1, "clCreateImage failed. (obj_pSigMat)\n", "korvexct_Interp2DRecon"},
        Fault{"resampled_image", "clCreateImage", 2, "clCreateImage failed. (obj_MyBuffer1)\n",
              "korvexct_Interp2DRecon"},
        Fault{"resampled_buffer", "clCreateBuffer", 1, "Error: clCreateBuffer (obj_MyBuffer2)\n",
              "korvexct_Interp2DRecon"},
        Fault{"sensor_buffer", "clCreateBuffer", 2, "Error: clCreateBuffer (obj_Sensor)\n", "korvexct_Interp2DRecon"},
        Fault{"output_buffer", "clCreateBuffer", 3, "Error: clCreateBuffer (obj_recon)\n", "korvexct_Interp2DRecon"},
        Fault{"arg_1", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_MyBuffer1)\n",
              "korvexct_Interp2DRecon"},
        Fault{"arg_2", "clSetKernelArg", 2, "Error: Setting kernel argument. (obj_pSigMat)\n", "korvexct_Interp2DRecon"},
        Fault{"arg_3", "clSetKernelArg", 3, "Error: Setting kernel argument. (Scale)\n", "korvexct_Interp2DRecon"},
        Fault{"arg_4", "clSetKernelArg", 4, "Error: Setting kernel argument. (in_oMN)\n", "korvexct_Interp2DRecon"},
        Fault{"arg_5", "clSetKernelArg", 5, "Error: Setting kernel argument. (obj_recon)\n", "korvexct_Interp2DRecon"},
        Fault{"arg_6", "clSetKernelArg", 6, "Error: Setting kernel argument. (obj_MyBuffer2)\n",
              "korvexct_Interp2DRecon"},
        Fault{"arg_7", "clSetKernelArg", 7, "Error: Setting kernel argument. (obj_Sensor)\n", "korvexct_Interp2DRecon"},
        Fault{"arg_8", "clSetKernelArg", 8, "Error: Setting kernel argument. (in_n)\n", "korvexct_Interp2DRecon"},
        Fault{"arg_9", "clSetKernelArg", 9, "Error: Setting kernel argument. (in_dx)\n", "korvexct_Interp2DRecon"},
        Fault{"arg_10", "clSetKernelArg", 10, "Error: Setting kernel argument. (in_m_to_px)\n",
              "korvexct_Interp2DRecon"},
        Fault{"arg_11", "clSetKernelArg", 11, "Error: Setting kernel argument. (in_initial_distance)\n",
              "korvexct_Interp2DRecon"},
        Fault{"arg_12", "clSetKernelArg", 12, "Error: Setting kernel argument. (in_M_N)\n", "korvexct_Interp2DRecon"},
        Fault{"write_signals", "clEnqueueWriteImage", 1, "Error: clEnqueueWriteImage (obj_pSigMat)\n",
              "korvexct_Interp2DRecon"},
        Fault{"write_sensors", "clEnqueueWriteBuffer", 1, "Error: clEnqueueWriteBuffer (obj_Sensor)\n",
              "korvexct_Interp2DRecon"},
        Fault{"copy", "clEnqueueCopyImageToBuffer", 1, "Error: clEnqueueCopyImageToBuffer failed.\n",
              "korvexct_setup"},
        Fault{"read", "clEnqueueReadBuffer", 1, "Error: clEnqueueReadBuffer failed. (clEnqueueReadBuffer)\n",
              "korvexct_setup"}),
                       ::testing::ValuesIn(kForms)),
    FaultAndFormName);

TEST_P(ReconForms, Interp2DReconReleaseReports) {
    // Plain names, not a structured binding: the lambdas below capture them, which C++17 does
    // not allow for bindings.
    const bool view = std::get<0>(GetParam());
    const auto form = std::get<1>(GetParam());
    const std::vector<float> sig = Random(100 * 6, 52);
    const std::vector<float> sensor = RingSensors(6, 3);
    std::vector<float> recon(16 * 16);
    auto call = [&](float initialDistance) {
        ReconIn(KorvexGpu->interpRecon3D, view, form);
        return Interp2DRecon3D(recon.data(), sig.data(), 100, 6, 50, 6, 0, sensor.data(), 16, 0.01f, 5000.0f,
                               initialDistance);
    };
    std::vector<std::string> held = {"obj_Out", "obj_Sensor", "obj_MyBuffer1", "obj_MyBuffer2"};
    if (!view) held.push_back("obj_pSigMat");
    testsupport::ExpectReleaseReportsCarryOn({held,
                                              "korvexct_Interp2DRecon",
                                              [&] { return call(50.0f); },
                                              [&] { return call(51.0f); },
                                              [] { DestroyOperation(KorvexGpu->interpRecon3D); }});
}

INSTANTIATE_TEST_SUITE_P(InputImage, ReconForms,
                         ::testing::Combine(::testing::Values(true, false), ::testing::ValuesIn(kForms)),
                         ViewAndFormName);

// Without the variable a new object asks the device once whether it reads host memory and then
// its type: CPU devices take the window form.  A failed answer to the second question is the
// call's one report; the next call asks again.
TEST_F(Interpolation, ResampleAndReconstructAsksTheDeviceTypeAfterItsHostMemory) {
    cl_device_type type = 0;
    ASSERT_EQ(clGetDeviceInfo(KorvexGpu->deviceInfo.device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr), CL_SUCCESS);
    const BackProjectionForm deviceForm =
        (type & CL_DEVICE_TYPE_CPU) != 0 ? BackProjectionForm::Window : BackProjectionForm::Gather;
    const std::vector<float> sig = Random(100 * 6, 53);
    const std::vector<float> sensor = RingSensors(6, 2);
    std::vector<float> recon(18 * 18), reference(18 * 18);
    auto call = [&](float* image) {
        return Interp2DRecon2D(image, sig.data(), 100, 6, 50, 6, 0, sensor.data(), 18, 0.04f / 17, 5000.0f, 50.0f);
    };
    ReconIn(KorvexGpu->interpRecon2D, DeviceSharesHostMemory(*KorvexGpu), BackProjectionForm::Gather);
    ASSERT_EQ(call(reference.data()), 0);
    const char* saved = std::getenv("KORVEX_BACKPROJECTION");
    const std::string kept = saved != nullptr ? saved : "";
    unsetenv("KORVEX_BACKPROJECTION");
    DestroyOperation(KorvexGpu->interpRecon2D);
    clfault::Reset();
    testsupport::ExpectReportThenRecovery(
        {"type_query", "clGetDeviceInfo", 2, "Error: clGetDeviceInfo (CL_DEVICE_TYPE)\n", "korvexct_Interp2DRecon"},
        [&] { return call(recon.data()); });
    EXPECT_TRUE(TestAccess::BackProjection(*KorvexGpu->interpRecon2D).FormKnown());
    EXPECT_EQ(TestAccess::BackProjection(*KorvexGpu->interpRecon2D).Form(), deviceForm);
    EXPECT_EQ(recon, reference);
    clfault::Reset();
    ASSERT_EQ(call(recon.data()), 0);
    EXPECT_EQ(clfault::Calls("clGetDeviceInfo"), 0) << "asked once per object";
    for (const char* value : {"gather", "window"}) {
        setenv("KORVEX_BACKPROJECTION", value, 1);
        DestroyOperation(KorvexGpu->interpRecon2D);
        ASSERT_EQ(call(recon.data()), 0) << value;
        EXPECT_EQ(TestAccess::BackProjection(*KorvexGpu->interpRecon2D).kernelName,
                  value[0] == 'w' ? "doReconWindow" : "doRecon");
        EXPECT_EQ(recon, reference) << value;
    }
    if (saved != nullptr)
        setenv("KORVEX_BACKPROJECTION", kept.c_str(), 1);
    else
        unsetenv("KORVEX_BACKPROJECTION");
}

}  // namespace
