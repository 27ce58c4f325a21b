// End to end on the simulator: a 256-element ring recording of a sphere phantom, through the
// public interface (set-up with the sensor's impulse response, spectra, one-call pipeline),
// gives images in which every sphere is found at its position within one pixel and at its size
// within two.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DemoScenario.h"
#include "ImageQuality.h"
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
    ASSERT_EQ(DeconvInterpRecon2D(image.data(), scenario->recording.raw.data(), scenario->positions.data(), &params), 0);
    const korvexsim::ImageGrid grid = korvexsim::ImageGrid::Library(n, ImagePitch(params));
    const korvexsim::ImageQualityReport q = korvexsim::MeasureImageQuality(image.data(), grid, scenario->phantom);
    EXPECT_EQ(q.found, static_cast<int>(scenario->phantom.spheres.size())) << korvexsim::FormatImageQuality(q);
    EXPECT_LE(q.worstCentreErrorPx, 1.0) << korvexsim::FormatImageQuality(q);
    EXPECT_LE(q.worstRadiusErrorPx, 2.0) << korvexsim::FormatImageQuality(q);
    EXPECT_GT(q.contrast, 0.0) << "the spheres are brighter than the background";
}

INSTANTIATE_TEST_SUITE_P(ImageSides, EndToEnd, ::testing::Values(200, 400),
                         [](const ::testing::TestParamInfo<int>& info) { return "n" + std::to_string(info.param); });

}  // namespace
