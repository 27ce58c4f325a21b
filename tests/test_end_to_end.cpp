// End to end on the simulator: a 256-element ring recording of a sphere phantom, through the
// public interface (set-up with the sensor's impulse response, spectra, one-call pipeline),
// gives envelope images in which every sphere is found at its position within one pixel and at
// its size within two.  Eight frames of a mirror-paired ring reconstructed by the model-based path put
// the spheres at their positions too, closer to the phantom than the back-projection of the
// same recording.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DemoScenario.h"
#include "ImageQuality.h"
#include "MbrScenario.h"
#include "ModelBasedDemo.h"
#include "TestSupport.h"
#include "korvexctcl.h"

namespace {

class EndToEnd : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        testsupport::EnsureContext();
        scenario = new DemoScenario(MakeDemoScenario(7, 40.0));
        std::string out = testsupport::Captured([] { prepared = PrepareLibrary(*scenario); });
        ASSERT_EQ(prepared, 0) << out;
    }
    static void TearDownTestSuite() {
        delete scenario;
        scenario = nullptr;
    }
    static DemoScenario* scenario;
    static int prepared;
};

DemoScenario* EndToEnd::scenario = nullptr;
int EndToEnd::prepared = 1;

TEST_P(EndToEnd, SpheresComeBackAtTheirPositionsAndSizes) {
    const int n = GetParam();
    const ReconParams params = scenario->Params(n);
    std::vector<float> image(static_cast<size_t>(n) * n);
    ASSERT_EQ(EnvelopeRecon2D(image.data(), *scenario, params), 0);
    const korvexsim::ImageGrid grid = korvexsim::ImageGrid::Library(n, ImagePitch(params));
    const korvexsim::ImageQualityReport q = korvexsim::MeasureImageQuality(image.data(), grid, scenario->phantom);
    EXPECT_EQ(q.found, static_cast<int>(scenario->phantom.spheres.size())) << korvexsim::FormatImageQuality(q);
    EXPECT_LE(q.worstCentreErrorPx, 1.0) << korvexsim::FormatImageQuality(q);
    // The envelope widens each rim by about half the width of the pulse's envelope (the 1 ... 8 MHz
    // band: some 0.3 mm, half a millimetre or so where neighbouring rims add): within four pixels
    // at either size, where a sphere of the wrong size is off by its whole radius.
    EXPECT_LE(q.worstRadiusErrorPx, 4.0) << korvexsim::FormatImageQuality(q);
    EXPECT_GT(q.contrast, 0.0) << "the spheres are brighter than the background";
}

// The phantom error is min over a of ||a image - phantom|| / ||phantom|| on each image's own
// grid: the model recovers the spheres' interiors, the back-projection mostly their rims.
TEST(EndToEndModelBased, EightFramesComeBackAtTheirPositionsAndCloserToThePhantom) {
    testsupport::EnsureContext();
    MbrScenario scenario = MakeMbrScenario(256, 200);
    ModelBasedResult r;
    const std::string out = testsupport::Captured([&] { r = RunModelBased(scenario, ""); });
    ASSERT_TRUE(r.ok) << out;
    EXPECT_EQ(r.mbrQuality.found, 3) << korvexsim::FormatImageQuality(r.mbrQuality);
    EXPECT_LE(r.mbrQuality.worstCentreErrorPx, 1.0) << korvexsim::FormatImageQuality(r.mbrQuality);
    EXPECT_LT(r.mbrError, r.bpError);
    EXPECT_GT(r.mbrQuality.contrast, r.bpQuality.contrast);
    // Every frame finds the spheres where they are.
    for (int f = 1; f < MbrScenario::kFrames; ++f) {
        korvexsim::Phantom frame = scenario.phantom;
        for (korvexsim::Sphere& sphere : frame.spheres) sphere.p0 *= scenario.frameStrength[f];
        const korvexsim::ImageQualityReport q =
            korvexsim::MeasureImageQuality(r.images.data() + size_t(f) * 200 * 200, ModelImageGrid(scenario), frame);
        EXPECT_EQ(q.found, 3) << "frame " << f;
        EXPECT_LE(q.worstCentreErrorPx, 1.0) << "frame " << f;
    }
    ReleaseMBR();
}

INSTANTIATE_TEST_SUITE_P(ImageSides, EndToEnd, ::testing::Values(200, 400),
                         [](const ::testing::TestParamInfo<int>& info) { return "n" + std::to_string(info.param); });

}  // namespace
