// The main job, through the public C interface only: a simulated 256-element ring recording of
// a sphere phantom (16-bit, with ADC offset and noise) is reconstructed by the raw-to-image
// pipeline at 200 x 200 and 400 x 400 pixels.  Writes the images as PNG and float32 .npy,
// and prints the frame rate and a measured quality figure (where each sphere is found against
// where it is, its size, and the contrast of the spheres over the background).
//
//     korvex_demo [output-directory]      (default: out)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "DemoScenario.h"
#include "ImageQuality.h"
#include "ImageWriters.h"
#include "MbrScenario.h"
#include "ModelBasedDemo.h"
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

    // What a reader looks at is the envelope image: the bipolar one shows each sphere as its rim.
    std::vector<float> envelope(image.size());
    if (EnvelopeRecon2D(envelope.data(), scenario, params) != 0) return false;
    const std::string base = outDir + "/recon_" + std::to_string(n);
    korvexsim::WritePng(base + ".png", envelope.data(), n, n);
    korvexsim::WriteNpy(base + ".npy", image.data(), n, n);
    korvexsim::WriteNpy(base + "_envelope.npy", envelope.data(), n, n);

    const korvexsim::ImageGrid grid = korvexsim::ImageGrid::Library(n, ImagePitch(params));
    const korvexsim::ImageQualityReport quality = korvexsim::MeasureImageQuality(envelope.data(), grid, scenario.phantom);
    std::printf("\n%d x %d pixels (pitch %.1f um): first call %.1f ms, then %.2f ms per frame = %.1f frames/s\n", n,
                n, ImagePitch(params) * 1e6, first * 1e3, median * 1e3, 1.0 / median);
    std::printf("  wrote %s.png (envelope), %s.npy (bipolar image) and %s_envelope.npy\n", base.c_str(), base.c_str(),
                base.c_str());
    std::printf("%s", korvexsim::FormatImageQuality(quality).c_str());
    // The spheres must come back where they are (within a pixel) and at their sizes (within four
    // pixels: the envelope widens each rim by half the pulse envelope's width).
    qualityOk = quality.found == static_cast<int>(scenario.phantom.spheres.size()) &&
                quality.worstCentreErrorPx <= 1.0 && quality.worstRadiusErrorPx <= 4.0;
    std::printf("  %s: %d of %zu spheres found, worst centre error %.2f px, worst radius error %.2f px, "
                "contrast %.1f\n",
                qualityOk ? "PASS" : "FAIL", quality.found, scenario.phantom.spheres.size(),
                quality.worstCentreErrorPx, quality.worstRadiusErrorPx, quality.contrast);
    return true;
}

void PrintQuality(const char* label, const korvexsim::ImageQualityReport& q, double error) {
    std::printf("  %-16s", label);
    for (const korvexsim::SphereQuality& sphere : q.spheres)
        std::printf(" | %s %.2f px, r %+.2f px", sphere.found ? "found" : "MISSED", sphere.centreErrorPx,
                    sphere.radiusErrorPx);
    std::printf(" | CNR %.1f | phantom error %.3f\n", q.contrast, error);
}

// The same scene at three times the noise: the four methods, and damped LSQR's phantom error
// against its damping (an L-curve's points: residual and solution norms per lambda).
void NoisierFrames(const std::string& modelFile) {
    const double snrDb = 40.0 - 20.0 * std::log10(3.0);
    MbrScenario scenario = MakeMbrScenario(256, 200, MbrPhantom(), 1.0, 1, snrDb);
    // The library's own lines (the model's loading, the solvers' summaries) would split the table.
    SetReportSink([](const char*, void*) {}, nullptr);
    const ModelBasedResult r = RunModelBased(scenario, modelFile);
    if (!r.ok) {
        SetReportSink(nullptr, nullptr);
        std::printf("  the noisier frames could not be reconstructed\n");
        return;
    }
    std::printf("\nThree times the noise (%.1f dB): phantom error of frame 0\n", snrDb);
    std::printf("  back-projection %.3f | LSQR %.3f | damped LSQR %.3f | non-negative %.3f\n", r.bpError, r.mbrError,
                r.dampedError, r.nonNegativeError);
    std::printf("  damped LSQR, 20 iterations, frames in the model's band:\n"
                "    lambda / ||A||   phantom error   ||A x - b||   ||x||\n");
    for (const float fraction : {0.0f, 0.025f, 0.05f, 0.1f, 0.2f, 0.4f}) {
        MBRSolveOptions o = DefaultDamped();
        for (float& lambda : o.damping) lambda = fraction * r.damped.model_norm;
        std::vector<float> images;
        const double error = PhantomErrorWithOptions(scenario, o, images);
        std::printf("    %14.3f   %13.3f   %11.4g   %.4g\n", fraction, error, o.residual_norm[0], o.solution_norm[0]);
    }
    SetReportSink(nullptr, nullptr);
}

// Eight frames by the model-based reconstruction, with the back-projection of the first frame
// beside it.  The model is saved in the output folder and loaded by the next run.
bool ModelBased(const std::string& outDir, bool& qualityOk) {
    const int sensors = 256;
    const int32_t n = 200;
    auto start = std::chrono::steady_clock::now();
    MbrScenario scenario = MakeMbrScenario(sensors, n);
    std::printf("\nModel-based reconstruction: %d mirror-paired sensors, eight frames (strengths %.1f ... %.1f, "
                "c %.0f ... %.0f m/s) simulated in %.0f ms\n",
                sensors, scenario.frameStrength.front(), scenario.frameStrength.back(), scenario.frameC.front(),
                scenario.frameC.back(), Seconds(start) * 1e3);
    const std::string modelFile = outDir + "/mbr_model_" + std::to_string(n) + ".chs4";
    const bool saved = std::filesystem::exists(modelFile);
    std::printf("%s\n", saved ? ("Loading the saved model " + modelFile + " (built again should it not load)").c_str()
                              : ("Building the model (it is saved to " + modelFile + " for the next run)").c_str());
    const ModelBasedResult r = RunModelBased(scenario, modelFile);
    if (!r.ok) return false;
    const std::string base = outDir + "/mbr_" + std::to_string(n);
    korvexsim::WritePng(base + ".png", r.images.data(), n, n);
    // The eight frames side by side: a column-major n x 8n matrix is the frames one after another.
    korvexsim::WriteNpy(base + ".npy", r.images.data(), n, 8 * n);
    korvexsim::WritePng(base + "_damped.png", r.dampedImages.data(), n, n);
    korvexsim::WriteNpy(base + "_damped.npy", r.dampedImages.data(), n, 8 * n);
    korvexsim::WritePng(base + "_nonnegative.png", r.nonNegativeImages.data(), n, n);
    korvexsim::WriteNpy(base + "_nonnegative.npy", r.nonNegativeImages.data(), n, 8 * n);
    korvexsim::WritePng(outDir + "/mbr_bp_" + std::to_string(n) + ".png", r.backProjection.data(), n, n);
    std::printf("\n%d x %d pixels (pitch %.1f um): model %s in %.2f s, eight frames in %.2f s (%.1f frames/s); "
                "the back-projection of one frame %.1f ms\n",
                n, n, scenario.PitchMm() * 1e3, r.modelOutcome.c_str(), r.prepareSeconds,
                r.reconstructSeconds, 8.0 / r.reconstructSeconds, r.backProjectionSeconds * 1e3);
    std::printf("  damped LSQR (lambda = %.3g = %.3g ||A||, %d iterations, frames in the model's band) in %.2f s; "
                "non-negative (%d + %d iterations) in %.2f s\n",
                r.damped.damping_used[0], r.damped.damping_used[0] / r.damped.model_norm, r.damped.iterations[0],
                r.dampedSeconds, r.nonNegative.iterations[0], r.nonNegative.nn_iterations[0], r.nonNegativeSeconds);
    std::printf("  wrote %s{,_damped,_nonnegative}.png (frame 0), the .npy of each (frames side by side) and "
                "%s/mbr_bp_%d.png\n",
                base.c_str(), outDir.c_str(), n);
    std::printf("  frame 0 against the phantom (centre error, radius error per sphere; contrast; phantom error =\n"
                "  min over a of ||a image - phantom|| / ||phantom||):\n");
    PrintQuality("back-projection", r.bpQuality, r.bpError);
    PrintQuality("LSQR", r.mbrQuality, r.mbrError);
    PrintQuality("damped LSQR", r.dampedQuality, r.dampedError);
    PrintQuality("non-negative", r.nonNegativeQuality, r.nonNegativeError);
    std::printf("  smallest pixel of the non-negative frames: %g\n", r.nonNegativeMinimum);
    const auto allFound = [&](const korvexsim::ImageQualityReport& q, double px) {
        return q.found == static_cast<int>(scenario.phantom.spheres.size()) && q.worstCentreErrorPx <= px;
    };
    qualityOk = allFound(r.mbrQuality, 1.0) && r.mbrError < r.bpError && allFound(r.dampedQuality, 1.0) &&
                allFound(r.nonNegativeQuality, 1.0) && r.nonNegativeMinimum >= 0.0f &&
                r.nonNegativeError <= r.dampedError && r.dampedError <= r.mbrError;
    std::printf("  %s: spheres found by every model-based image, phantom error back-projection %.3f > LSQR %.3f >= "
                "damped %.3f >= non-negative %.3f, no negative pixel\n",
                qualityOk ? "PASS" : "FAIL", r.bpError, r.mbrError, r.dampedError, r.nonNegativeError);
    NoisierFrames(modelFile);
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
        bool qualityOk = false;
        if (status == 0 && !ModelBased(outDir, qualityOk)) {
            std::printf("The model-based reconstruction failed\n");
            status = 1;
        }
        if (!qualityOk) status = 1;
    }
    CleanUpCL();
    return status;
}
