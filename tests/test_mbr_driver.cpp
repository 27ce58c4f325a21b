// The model-based reconstruction driver: its entry points' messages and life cycle, the model
// file (built and saved, loaded, accepted with a small time offset, refused beyond), the
// geometry the half forms need (mirror pairs of projections, even sizes), the per-frame window
// on the model's time grid, reuse of the frame device objects, and every report of the frame
// pipeline through the fault injector.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "CLDIMBR8.h"
#include "ClFault.h"
#include "FaultCases.h"
#include "MbrScenario.h"
#include "MirroredModel.h"
#include "MyGpu.h"
#include "TestSupport.h"
#include "korvexctcl.h"
#include "TestAccess.h"

using namespace korvex;

namespace {

using testsupport::Captured;
using testsupport::CountOf;

// Both sizes are even because the driver refuses an odd image side and an odd number of
// projections. Messages checked below spell out 32, and 34 for kN + 2, so they have to change
// together with kN.
constexpr int kSensors = 32;
constexpr int32_t kN = 32;

// Shares one scenario between the tests of a suite and releases the model after each test. A test
// that wants a model therefore calls Prepare itself, and it edits copies of the scenario's setup,
// params, angles and radii, since a change to the shared object would reach the tests that run
// later.
class MbrDriver : public ::testing::Test {
protected:
    // Runs once per test suite, so MbrFrameReports, which derives from this class, gets a scenario
    // of its own through the same static pointer. That is why the teardown sets the pointer back
    // to null.
    static void SetUpTestSuite() { scenario = new MbrScenario(MakeMbrScenario(kSensors, kN)); }
    static void TearDownTestSuite() {
        delete scenario;
        scenario = nullptr;
    }
    void SetUp() override {
        testsupport::EnsureContext();
        clfault::Reset();
    }
    // The injector is reset first, so that a fault armed by the test but not reached cannot strike
    // the calls made by ReleaseMBR.
    void TearDown() override {
        clfault::Reset();
        ReleaseMBR();
    }

    // The setup is taken by value, so the caller's struct stays as it was, but the angle and
    // radius pointers inside still lead to the caller's arrays, which must outlive the call. The
    // result is PrepareMBR's own code, 0 for success and 1 for a refusal.
    static int Prepare(BPSetupParams setup, const char* file, std::string* out = nullptr) {
        int result = 1;
        const std::string text = Captured([&] { result = PrepareMBR(&setup, file); });
        if (out) *out = text;
        return result;
    }
    static int Reconstruct(std::vector<float>& images, const ReconParams& params, std::string* out = nullptr) {
        // Sized from params.n and not from kN, so that a call with another side still has room for
        // eight frames: 8 * 34 * 34 = 9248 floats for n = 34. NAN marks the pixels that ReconMBR
        // leaves unwritten, which the isfinite check then finds.
        images.assign(size_t(8) * params.n * params.n, NAN);
        int result = 1;
        const std::string text = Captured([&] { result = ReconMBR(images.data(), scenario->raw.data(), &params); });
        if (out) *out = text;
        return result;
    }

    static MbrScenario* scenario;
};
MbrScenario* MbrDriver::scenario = nullptr;

TEST_F(MbrDriver, ReconstructionNeedsAPreparedModel) {
    std::vector<float> images;
    std::string out;
    EXPECT_EQ(Reconstruct(images, scenario->params, &out), 1);
    // regex_match has to cover the whole output, so this also shows that nothing else was printed.
    // The line number in the message is left open.
    EXPECT_TRUE(std::regex_match(out, std::regex("Error: MBR not Initialized in line [0-9]+ in file korvexct_setup\n")))
        << out;
    ASSERT_EQ(Prepare(scenario->setup, nullptr), 0);
    EXPECT_TRUE(KorvexGpu->mbrReady);
    EXPECT_EQ(Reconstruct(images, scenario->params), 0);
    // The inner EXPECT runs inside the captured call, so one statement checks the return code and
    // the exact text.
    EXPECT_EQ(Captured([] { EXPECT_EQ(ReleaseMBR(), 0); }), "ReleaseMBRh\n");
    EXPECT_FALSE(KorvexGpu->mbrReady);
    EXPECT_EQ(KorvexGpu->mbr, nullptr);
    // After the release the driver must answer as it did before the first PrepareMBR, rather than
    // go on with the old model.
    EXPECT_EQ(Reconstruct(images, scenario->params, &out), 1);
    EXPECT_NE(out.find("Error: MBR not Initialized "), std::string::npos);
    // The eight frames are reconstructed: finite images whose centre (the central sphere) grows
    // with the phantom's strength, 0.6 in frame 0 and 1.3 in frame 7.
    ASSERT_EQ(Prepare(scenario->setup, nullptr), 0);
    ASSERT_EQ(Reconstruct(images, scenario->params), 0);
    for (float v : images) ASSERT_TRUE(std::isfinite(v));
    // Sums the 4 x 4 pixels in the middle of frame f, rows and columns 14 to 17 for kN = 32.
    // Frames lie one after the other, and inside a frame the index is row + kN * col, so a column
    // is contiguous.
    auto centre = [&](int f) {
        double sum = 0.0;
        for (int row = kN / 2 - 2; row <= kN / 2 + 1; ++row)
            for (int col = kN / 2 - 2; col <= kN / 2 + 1; ++col) sum += images[size_t(f) * kN * kN + row + kN * col];
        return sum;
    };
    EXPECT_GT(centre(0), 0.0);
    // The strengths differ by 1.3 / 0.6, about 2.2. The factor 1.5 leaves room for reconstruction
    // error and still fails if the frames come out alike.
    EXPECT_GT(centre(7), 1.5 * centre(0));
}

TEST_F(MbrDriver, AMissingModelFileIsBuiltAndSavedThenLoaded) {
    testsupport::ScratchDir dir;
    const std::string file = dir.File("model.chs4");
    std::string out;
    ASSERT_EQ(Prepare(scenario->setup, file.c_str(), &out), 0) << out;
    EXPECT_NE(out.find("[BUILDING-MODEL] Projection nr. "), std::string::npos);
    EXPECT_NE(out.find("Duration for Saving  = "), std::string::npos);
    EXPECT_NE(out.find("Save: (OK) " + file), std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(file));
    std::vector<float> built, loaded;
    ASSERT_EQ(Reconstruct(built, scenario->params), 0);

    // No ReleaseMBR comes in between, so this call also replaces a model that is still prepared.
    ASSERT_EQ(Prepare(scenario->setup, file.c_str(), &out), 0) << out;
    EXPECT_EQ(out.find("[BUILDING-MODEL]"), std::string::npos) << "the saved model is loaded, not built";
    EXPECT_NE(out.find("Load: (OK) " + file), std::string::npos);
    EXPECT_NE(out.find("Duration for Loading  = "), std::string::npos);
    ASSERT_EQ(Reconstruct(loaded, scenario->params), 0);
    // The comparison is exact because the file keeps the model's floats bit for bit. A pixel left
    // at NAN would fail here too, as NAN does not equal itself.
    EXPECT_EQ(built, loaded);

    // Without a file name the model is built and nothing is saved.
    ASSERT_EQ(Prepare(scenario->setup, nullptr, &out), 0);
    EXPECT_EQ(out.find("Save:"), std::string::npos);
}

// A model file of another time length: LAS projections of LT + k samples.  Offsets of up to 5
// samples are accepted (the window is trimmed to the file's length), 6 and more refused.
TEST_F(MbrDriver, ModelFilesWithAnotherTimeLength) {
    ASSERT_EQ(Prepare(scenario->setup, nullptr), 0);
    // The counts are copied because the loop below prepares other models, and LT must stay the
    // length that the geometry itself asks for.
    const int32_t LT = TestAccess::TimeSamples(*KorvexGpu->mbr), LAS = TestAccess::Projections(*KorvexGpu->mbr);
    testsupport::ScratchDir dir;
    struct Case {
        int k;
        int result;
    };
    // The limit holds for both signs: 6 and -6 are the first offsets refused on either side. The
    // accepted cases come first, so a model is still prepared when the case of 6 begins.
    for (const Case c : {Case{1, 0}, Case{5, 0}, Case{-3, 0}, Case{6, 1}, Case{-6, 1}}) {
        testsupport::MirroredModel other(kN, LAS, LT + c.k, 0.05, 40 + c.k);
        const std::string file = dir.File("lt" + std::to_string(c.k) + ".chs4");
        Captured([&] { ASSERT_TRUE(other.forms.Save(file.c_str())); });
        std::string out;
        EXPECT_EQ(Prepare(scenario->setup, file.c_str(), &out), c.result) << c.k << "\n" << out;
        if (c.result == 0) {
            EXPECT_EQ(TestAccess::TimeSamples(*KorvexGpu->mbr), LT + c.k);
            // The offset is the file's length minus the set-up's, so it is negative for a shorter
            // file, -3 for one of LT - 3 samples.
            EXPECT_EQ(TestAccess::TimeOffset(*KorvexGpu->mbr), c.k);
            std::vector<float> images;
            EXPECT_EQ(Reconstruct(images, scenario->params), 0) << c.k;
        } else {
            EXPECT_NE(out.find("[OpenCL] matrixError: Matrix does not fit data. Time sample offset is " +
                               std::to_string(c.k) + ". Reconstruction aborted ..."),
                      std::string::npos)
                << out;
            // The case before k = 6 left a working model, so the null pointer shows that a refused
            // file also drops the earlier model.
            EXPECT_EQ(KorvexGpu->mbr, nullptr);
            EXPECT_FALSE(KorvexGpu->mbrReady);
        }
    }
    // A model of another image size is refused, whatever its time length.
    testsupport::MirroredModel wrongSize(kN - 2, LAS, LT, 0.05, 50);
    const std::string file = dir.File("size.chs4");
    Captured([&] { ASSERT_TRUE(wrongSize.forms.Save(file.c_str())); });
    std::string out;
    EXPECT_EQ(Prepare(scenario->setup, file.c_str(), &out), 1);
    EXPECT_NE(out.find("is not one of 32 x 32 pixels"), std::string::npos) << out;
}

TEST_F(MbrDriver, GeometriesTheHalfFormsCannotHoldAreRefused) {
    struct Case {
        const char* name;
        // Receives copies of the setup, the angles and the radii, in that order, and may resize
        // the two vectors.
        std::function<void(BPSetupParams&, std::vector<double>&, std::vector<double>&)> change;
        const char* message;
    };
    const double pi = std::acos(-1.0);
    const Case cases[] = {
        {"rotated", [&](BPSetupParams&, std::vector<double>& a, std::vector<double>&) { for (double& v : a) v += 0.3; },
         "are not mirror images"},
        {"in_order_from_zero",
         [&](BPSetupParams&, std::vector<double>& a, std::vector<double>&) {
             // Projections i and 31 - i add up to the constant angle 31/32 of a full turn, so the
             // set is symmetric about some axis. It is refused all the same: the mirror axis has
             // to be the one the half forms use, not just one that exists.
             for (size_t i = 0; i < a.size(); ++i) a[i] = 2 * pi * i / a.size();
         },
         "are not mirror images"},
        {"asymmetric_radii",
         [&](BPSetupParams& p, std::vector<double>&, std::vector<double>& r) {
             // One radius per projection. Projection 3 is paired with 31 - 3 = 28, whose radius
             // stays 40, so this pair differs.
             r.assign(kSensors, 40.0);
             r[3] = 41.0;
             p.radii_count = kSensors;
         },
         "radii differ"},
        {"odd_image", [&](BPSetupParams& p, std::vector<double>&, std::vector<double>&) { p.n = kN + 1; },
         "N must be even"},
        {"odd_projections",
         [&](BPSetupParams& p, std::vector<double>& a, std::vector<double>&) {
             // The angles, channels and sensors shrink together to 31, so that the counts agree
             // with each other and the odd number is what gets refused.
             a.resize(kSensors - 1);
             p.angle_count = kSensors - 1;
             p.channels = p.sensors = kSensors - 1;
         },
         "even number of projections"},
    };
    for (const Case& c : cases) {
        BPSetupParams p = scenario->setup;
        std::vector<double> angles = scenario->angles, radii = scenario->radius;
        c.change(p, angles, radii);
        // The pointers are set after the change, because resize and assign can move the storage of
        // the vectors.
        p.angles = angles.data();
        p.radius = radii.data();
        std::string out;
        EXPECT_EQ(Prepare(p, nullptr, &out), 1) << c.name;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ":\n" << out;
        // The geometry has to be checked before the build starts, so a refusal costs no model
        // computation.
        EXPECT_EQ(out.find("[BUILDING-MODEL] Projection"), std::string::npos) << c.name << ": no model is built";
        EXPECT_EQ(KorvexGpu->mbr, nullptr);
    }
    // Per-projection radii that are symmetric are fine.
    BPSetupParams p = scenario->setup;
    // The same radii as in the refused case but without the odd one out, which shows that it is
    // the asymmetry and not the per-projection count that is refused.
    std::vector<double> radii(kSensors, 40.0);
    p.radius = radii.data();
    p.radii_count = kSensors;
    EXPECT_EQ(Prepare(p, nullptr), 0);
}

// A geometry whose trimmed window keeps almost a whole step as its fraction: a frame with the
// set-up's speed of sound must sample exactly the model's times.
TEST_F(MbrDriver, AFrameWithTheModelsCountKeepsTheModelsWindow) {
    BPSetupParams setup = scenario->setup;
    ReconParams params = scenario->params;
    // The set-up and the frame get the same distances, side and speed of sound, so both windows
    // are worked out from equal inputs and may not differ by rounding.
    setup.near_distance = params.near_distance = 36.0;
    setup.far_distance = params.far_distance = 44.0;
    setup.n = params.n = 12;
    for (double& c : params.c) c = setup.c;
    ASSERT_EQ(Prepare(setup, nullptr), 0);
    std::vector<float> images;
    ASSERT_EQ(Reconstruct(images, params), 0);
    const CLDIMBR8& mbr = *KorvexGpu->mbr;
    // The window is compared without tolerance. Were the frame to round its nearly whole fraction
    // the other way, its count or its ends would differ from the model's.
    EXPECT_EQ(TestAccess::FrameWindow(mbr).count, TestAccess::TimeSamples(mbr));
    EXPECT_EQ(TestAccess::FrameWindow(mbr).first, TestAccess::Grid(mbr).window.first);
    EXPECT_EQ(TestAccess::FrameWindow(mbr).last, TestAccess::Grid(mbr).window.last);
}

TEST_F(MbrDriver, FrameObjectsAreReusedWhileTheFrameGeometryStays) {
    ReconParams params = scenario->params;
    // One speed of sound for the eight frames keeps the window's width the same from frame to
    // frame, which is the condition for reuse.
    for (double& c : params.c) c = scenario->setup.c;
    ASSERT_EQ(Prepare(scenario->setup, nullptr), 0);
    std::vector<float> images;
    clfault::Reset();
    ASSERT_EQ(Reconstruct(images, params), 0);
    EXPECT_EQ(clfault::Calls("clCreateImage"), 2) << "the window and resampled images, made once for eight frames";
    clfault::Reset();
    ASSERT_EQ(Reconstruct(images, params), 0);
    // The second call has the same geometry as the first, so it must find its buffers and images
    // in place and create none.
    EXPECT_EQ(clfault::Calls("clCreateBuffer") + clfault::Calls("clCreateImage"), 0);
    // Speeds of sound that change the window's width make the frames rebuild.
    clfault::Reset();
    ASSERT_EQ(Reconstruct(images, scenario->params), 0);
    EXPECT_GT(clfault::Calls("clCreateImage"), 2);
}

TEST_F(MbrDriver, ChannelCountMustBeThePreparedOne) {
    ASSERT_EQ(Prepare(scenario->setup, nullptr), 0);
    ReconParams params = scenario->params;
    // 30 channels against the 32 of the prepared model.
    params.channels = kSensors - 2;
    std::vector<float> images;
    std::string out;
    EXPECT_EQ(Reconstruct(images, params, &out), 1);
    EXPECT_TRUE(std::regex_match(
        out, std::regex("Error: \\(NumChannels != params->NumChannels\\) in line [0-9]+ in file korvexct_dimbr8\n")))
        << out;
    params = scenario->params;
    params.n = kN + 2;
    EXPECT_EQ(Reconstruct(images, params, &out), 1);
    EXPECT_EQ(out, "Error: ReconMBR: the image side n = 34 is not the prepared model's N = 32\n");
}

// A failed device product ends the solver: the product's report, then the solver's line.
TEST_F(MbrDriver, AFailedProductEndsTheSolve) {
    ASSERT_EQ(Prepare(scenario->setup, nullptr), 0);
    std::vector<float> images;
    // eight frames run two kernels each; the first product is the seventeenth
    clfault::Arm("clEnqueueNDRangeKernel", 17, CL_OUT_OF_RESOURCES);
    std::string out;
    EXPECT_EQ(Reconstruct(images, scenario->params, &out), 1);
    // The pattern spans several lines. The question mark that opens its last line belongs to the
    // newline before it, so a blank line between the two reports may be there or not.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(Error: clEnqueueKernel
\(OUT_OF_RESOURCES \(-5\) \) in line [0-9]+ in file korvexct_VSpMV8

?\[LSQR\] END because SpMV failed in line [0-9]+ in file korvexct_dimbr8
)")))
        << out;
    clfault::Reset();
    // The model itself outlives a failed solve, so no new Prepare is needed.
    EXPECT_EQ(Reconstruct(images, scenario->params), 0);
}

using testsupport::FaultCase;

// Uses the fixture of MbrDriver, with one FaultCase per test that names the OpenCL function, which
// of its calls fails, and the report expected from it.
class MbrFrameReports : public MbrDriver, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MbrFrameReports, OneReportThenRecovery) {
    ASSERT_EQ(Prepare(scenario->setup, nullptr), 0);
    ReconParams params = scenario->params;
    // With equal speeds the frame objects are made once per call, so the call numbers in the table
    // below stay fixed.
    for (double& c : params.c) c = scenario->setup.c;
    std::vector<float> images(size_t(8) * kN * kN);
    // Each call starts without frame objects, so that every creation takes place.
    testsupport::ExpectReportThenRecovery(GetParam(), [&] {
        KorvexGpu->mbr->Release();
        KorvexGpu->mbr->dirty = true;
        int result = 1;
        const std::string out = Captured([&] { result = ReconMBR(images.data(), scenario->raw.data(), &params); });
        // Only the report belongs to the failure; the LSQR's own lines come with a success.
        if (result != 0) std::fputs(out.c_str(), stdout);
        return result;
    });
}

// The number in a case says which call of that function fails, counted in the order the pipeline
// makes them. In create_SensorH the second clCreateBuffer fails while obj_sigInOut already exists,
// so recovery also has to cope with a half-made set of objects. A buffer, image or kernel argument
// added earlier in the pipeline moves the numbers after it.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, MbrFrameReports,
    ::testing::Values(
        FaultCase{"create_sigInOut", "clCreateBuffer", 1, "Error: clCreateBuffer (obj_sigInOut)\n", "korvexct_dimbr8"},
        FaultCase{"create_SensorH", "clCreateBuffer", 2, "Error: clCreateBuffer (obj_SensorH)\n", "korvexct_dimbr8"},
        FaultCase{"create_sigRoI", "clCreateBuffer", 3, "Error: clCreateBuffer (obj_sigRoI_v)\n", "korvexct_dimbr8"},
        FaultCase{"create_input", "clCreateImage", 1, "clCreateImage failed. (obj_input_v)\n", "korvexct_dimbr8"},
        FaultCase{"create_out", "clCreateImage", 2, "clCreateImage failed. (obj_Out)\n", "korvexct_dimbr8"},
        FaultCase{"arg_sigInOut", "clSetKernelArg", 1, "Error: Setting kernel argument. (obj_sigInOut)\n", "korvexct_dimbr8"},
        FaultCase{"arg_output", "clSetKernelArg", 4, "Error: Setting kernel argument. (obj_output_v)\n", "korvexct_dimbr8"},
        FaultCase{"arg_in_oMN", "clSetKernelArg", 7, "Error: Setting kernel argument. (in_oMN)\n", "korvexct_dimbr8"},
        FaultCase{"arg_power", "clSetKernelArg", 8, "Error: Setting kernel argument. (PowerCorrection)\n", "korvexct_dimbr8"},
        FaultCase{"write_signals", "clEnqueueWriteBuffer", 1, "Error: clEnqueueWriteBuffer (obj_sigInOut)\n", "korvexct_dimbr8"},
        FaultCase{"write_response", "clEnqueueWriteBuffer", 2, "Error: clEnqueueWriteBuffer (obj_SensorH)\n", "korvexct_dimbr8"},
        FaultCase{"deconv", "clEnqueueNDRangeKernel", 1, "Error: clEnqueueNDRangeKernel\n", "korvexct_setup"},
        FaultCase{"window_copy", "clEnqueueCopyBufferRect", 1, "Error: clEnqueueCopyBufferRect failed.\n", "korvexct_setup"},
        FaultCase{"window_image", "clEnqueueCopyBufferToImage", 1, "Error: clEnqueueCopyBufferToImage failed.\n", "korvexct_setup"},
        FaultCase{"read", "clEnqueueReadImage", 1, "Error: clEnqueueReadImage failed.\n", "korvexct_setup"}),
    testsupport::FaultCaseName);

}  // namespace
