// The main job, through the public C interface only: a simulated 256-element ring recording of
// a sphere phantom (16-bit, with ADC offset and noise) is reconstructed by the raw-to-image
// pipeline at 200 x 200 and 400 x 400 pixels.  Writes the images as PNG and float32 .npy,
// and prints the frame rate and a measured quality figure (where each sphere is found against
// where it is, its size, and the contrast of the spheres over the background).
//
//     korvex_demo [output-directory]      (default: out)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "DemoScenario.h"
#include "ImageQuality.h"
#include "ImageWriters.h"
#include "korvexctcl.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Reconstructs one size: the first call builds the device objects, the timed ones reuse them.
bool Reconstruct(DemoScenario& scenario, int32_t n, const std::string& outDir, bool& qualityOk) {
    const ReconParams params = scenario.Params(n);
    std::vector<float> image(static_cast<size_t>(n) * n);
    const uint16_t* raw = scenario.recording.raw.data();
    const float* sensor = scenario.positions.data();
    auto start = std::chrono::steady_clock::now();
    if (DeconvInterpRecon2D(image.data(), raw, sensor, &params) != 0) return false;
    const double first = Seconds(start);
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) {
        start = std::chrono::steady_clock::now();
        if (DeconvInterpRecon2D(image.data(), raw, sensor, &params) != 0) return false;
        times.push_back(Seconds(start));
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];

    const std::string base = outDir + "/recon_" + std::to_string(n);
    korvexsim::WritePng(base + ".png", image.data(), n, n);
    korvexsim::WriteNpy(base + ".npy", image.data(), n, n);

    const korvexsim::ImageGrid grid = korvexsim::ImageGrid::Library(n, ImagePitch(params));
    const korvexsim::ImageQualityReport quality = korvexsim::MeasureImageQuality(image.data(), grid, scenario.phantom);
    std::printf("\n%d x %d pixels (pitch %.1f um): first call %.1f ms, then %.2f ms per frame = %.1f frames/s\n", n,
                n, ImagePitch(params) * 1e6, first * 1e3, median * 1e3, 1.0 / median);
    std::printf("  wrote %s.png and %s.npy\n", base.c_str(), base.c_str());
    std::printf("%s", korvexsim::FormatImageQuality(quality).c_str());
    // The spheres must come back where they are (within a pixel) and at their sizes (within two).
    qualityOk = quality.found == static_cast<int>(scenario.phantom.spheres.size()) &&
                quality.worstCentreErrorPx <= 1.0 && quality.worstRadiusErrorPx <= 2.0;
    std::printf("  %s: %d of %zu spheres found, worst centre error %.2f px, worst radius error %.2f px, "
                "contrast %.1f\n",
                qualityOk ? "PASS" : "FAIL", quality.found, scenario.phantom.spheres.size(),
                quality.worstCentreErrorPx, quality.worstRadiusErrorPx, quality.contrast);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string outDir = argc > 1 ? argv[1] : "out";
    std::filesystem::create_directories(outDir);

    auto start = std::chrono::steady_clock::now();
    DemoScenario scenario = MakeDemoScenario();
    std::printf("Simulated %d channels x %d samples (uint16, %ld clipped) of %zu spheres in %.0f ms\n",
                scenario.recording.channels, scenario.recording.samples, scenario.recording.clipped,
                scenario.phantom.spheres.size(), Seconds(start) * 1e3);

    start = std::chrono::steady_clock::now();
    if (InitCL(nullptr, nullptr, nullptr) != 0) {
        std::printf("InitCL failed\n");
        return 1;
    }
    std::printf("Device context and kernel program ready in %.0f ms\n", Seconds(start) * 1e3);

    int status = 0;
    start = std::chrono::steady_clock::now();
    if (PrepareLibrary(scenario) != 0) {
        std::printf("The back-projection set-up failed\n");
        status = 1;
    } else {
        std::printf("Set-up (sensor response on the device, filters, positions) in %.1f ms\n",
                    Seconds(start) * 1e3);
        for (int32_t n : {200, 400}) {
            bool qualityOk = false;
            if (!Reconstruct(scenario, n, outDir, qualityOk)) {
                std::printf("DeconvInterpRecon2D failed at n = %d\n", n);
                status = 1;
                break;
            }
            if (!qualityOk) status = 1;
        }
    }
    CleanUpCL();
    return status;
}
