// The model-based part of the main job.
#include "ModelBasedDemo.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "korvexctcl.h"

namespace {

// Runs the model-based reconstructions of one scenario beside a back-projection of its frame 0 and
// scores each against the phantom. The model has to be prepared before the solvers run, and each
// of them writes eight frames, of which the first is measured. Results and timings gather in one
// record whose ok flag is set only at the very end, so an early return leaves a partly filled
// record marked as failed. The file identities taken before and after the preparation tell whether
// the model was loaded or built.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t modified = 0;  // ns
    // Two missing files compare equal, so a caller has to look at exists before it reads equality
    // as "unchanged".
    bool operator==(const FileIdentity& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && modified == o.modified;
    }
};

FileIdentity IdentityOf(const std::string& path) {
    FileIdentity id;
    struct stat status;
    if (path.empty() || stat(path.c_str(), &status) != 0) return id;
    id.exists = true;
    id.device = status.st_dev;
    id.inode = status.st_ino;
    // Nanoseconds in one integer (2 s and 5 ns give 2000000005) tell apart files written within
    // the same second.
    id.modified = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return id;
}


double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

korvexsim::ImageGrid ModelImageGrid(const MbrScenario& s) {
    korvexsim::ImageGrid grid;
    grid.n = s.n;
    // The scenario's pitch is in mm but the phantom is in metres: at n = 200 the pitch is 20 / 199
    // = 0.1005 mm, and half is 99.5.
    grid.dx = s.PitchMm() * 1e-3;
    grid.half = (s.n - 1) / 2.0;
    return grid;
}

double PhantomError(const float* image, const korvexsim::ImageGrid& grid, const korvexsim::Phantom& phantom) {
    const int n = grid.n;
    std::vector<double> truth(static_cast<size_t>(n) * n, 0.0);
    for (int col = 0; col < n; ++col)
        for (int row = 0; row < n; ++row)
            for (const korvexsim::Sphere& s : phantom.spheres) {
                const double dx = grid.X(col) - s.x, dy = grid.Y(row) - s.y;
                // The section is taken in the plane z = 0. Where spheres overlap, the later one
                // overwrites the earlier.
                if (dx * dx + dy * dy + s.z * s.z <= s.radius * s.radius) truth[row + static_cast<size_t>(n) * col] = s.p0;
            }
    double dot = 0, image2 = 0, truth2 = 0;
    for (size_t i = 0; i < truth.size(); ++i) {
        dot += image[i] * truth[i];
        image2 += double(image[i]) * image[i];
        truth2 += truth[i] * truth[i];
    }
    // The least-squares scale, where the derivative of ||a image - truth||^2 is zero. For image
    // (2, 0) and truth (1, 1), a = 2 / 4 = 0.5, the residual is 1 and the error sqrt(1 / 2) =
    // 0.71. An all-zero image takes a = 0 and scores exactly 1.
    const double a = image2 > 0 ? dot / image2 : 0.0;
    double residual = 0;
    for (size_t i = 0; i < truth.size(); ++i) residual += std::pow(a * image[i] - truth[i], 2);
    return std::sqrt(residual / truth2);
}

MBRSolveOptions DefaultDamped() {
    MBRSolveOptions o = {};
    o.size = sizeof(MBRSolveOptions);
    o.solver = 1;
    o.frame_band = 2;  // the model's band
    o.maxit = 20;
    // A negative value selects the default damping; zero would not, as it is a valid lambda
    // meaning no damping.
    for (float& lambda : o.damping) lambda = -1.0f;
    return o;
}

MBRSolveOptions DefaultNonNegative() {
    MBRSolveOptions o = DefaultDamped();
    o.solver = 2;
    o.maxit = 10;
    o.nn_maxit = 10;
    return o;
}

namespace {

// Works on a copy, so the scenario's phantom keeps its unscaled strengths for the other frames.
korvexsim::Phantom FramePhantom(const MbrScenario& s, int f) {
    korvexsim::Phantom frame = s.phantom;
    for (korvexsim::Sphere& sphere : frame.spheres) sphere.p0 *= s.frameStrength[f];
    return frame;
}

}  // namespace

double PhantomErrorWithOptions(MbrScenario& s, MBRSolveOptions& options, std::vector<float>& images) {
    images.assign(size_t(MbrScenario::kFrames) * s.n * s.n, 0.0f);
    // A true error is a root and never negative, so -1 is free to mark a failed call.
    if (ReconMBRWithOptions(images.data(), s.raw.data(), &s.params, &options) != 0) return -1.0;
    return PhantomError(images.data(), ModelImageGrid(s), FramePhantom(s, 0));
}

ModelBasedResult RunModelBased(MbrScenario& s, const std::string& modelFile) {
    ModelBasedResult r;
    // Has to be read before PrepareMBR, which may replace the file.
    const FileIdentity before = IdentityOf(modelFile);
    auto start = std::chrono::steady_clock::now();
    if (PrepareMBR(&s.setup, modelFile.empty() ? nullptr : modelFile.c_str()) != 0) return r;
    r.prepareSeconds = Seconds(start);
    // The library saves a model under a temporary name and renames it: a file that was loaded is
    // the same file afterwards, one that was rebuilt is a new one.
    const FileIdentity after = IdentityOf(modelFile);
    // The order matters: with an empty path both identities are missing and equal, and testing
    // equality first would report "loaded".
    if (!after.exists)
        r.modelOutcome = "built (not saved)";
    else if (!before.exists)
        r.modelOutcome = "built and saved";
    else if (after == before)
        r.modelOutcome = "loaded";
    else
        r.modelOutcome = "rebuilt and saved (the file could not be loaded)";
    r.images.assign(size_t(MbrScenario::kFrames) * s.n * s.n, 0.0f);
    start = std::chrono::steady_clock::now();
    if (ReconMBR(r.images.data(), s.raw.data(), &s.params) != 0) return r;
    r.reconstructSeconds = Seconds(start);

    const korvexsim::ImageGrid mbrGrid = ModelImageGrid(s);
    const korvexsim::Phantom frame0 = FramePhantom(s, 0);
    r.damped = DefaultDamped();
    start = std::chrono::steady_clock::now();
    // The call also writes its outputs, such as the model norm and the damping used, into the
    // options kept in the result.
    r.dampedError = PhantomErrorWithOptions(s, r.damped, r.dampedImages);
    r.dampedSeconds = Seconds(start);
    r.nonNegative = DefaultNonNegative();
    start = std::chrono::steady_clock::now();
    r.nonNegativeError = PhantomErrorWithOptions(s, r.nonNegative, r.nonNegativeImages);
    r.nonNegativeSeconds = Seconds(start);
    if (r.dampedError < 0 || r.nonNegativeError < 0) return r;
    r.dampedQuality = korvexsim::MeasureImageQuality(r.dampedImages.data(), mbrGrid, frame0);
    r.nonNegativeQuality = korvexsim::MeasureImageQuality(r.nonNegativeImages.data(), mbrGrid, frame0);
    r.nonNegativeMinimum = *std::min_element(r.nonNegativeImages.begin(), r.nonNegativeImages.end());

    // The back-projection of frame 0 over the same square: the set-up's spectra and positions
    // (mm, as the records), the pipeline with the same window.
    std::vector<float> positions(3 * size_t(s.array.sensors)), re(4096), im(4096);
    // This replaces the sensor response set in the library earlier; a caller returning to another
    // scenario has to set its own again.
    if (BackProjectionSetup(positions.data(), re.data(), im.data(), &s.setup) != 0 ||
        SetSensorSpectraAndChannels(re.data(), im.data(), 4096, s.array.sensors) != 0)
        return r;
    ReconParams p = s.params;
    p.c[0] = s.params.c[0];
    r.backProjection.assign(size_t(s.n) * s.n, 0.0f);
    start = std::chrono::steady_clock::now();
    if (DeconvInterpRecon2D(r.backProjection.data(), s.raw.data(), positions.data(), &p) != 0) return r;
    r.backProjectionSeconds = Seconds(start);

    // The pipeline's image has its own pixel grid, so it is measured on that one and not on the
    // model's.
    const korvexsim::ImageGrid bpGrid = korvexsim::ImageGrid::Library(s.n, s.PitchMm() * 1e-3);
    r.mbrQuality = korvexsim::MeasureImageQuality(r.images.data(), mbrGrid, frame0);
    r.bpQuality = korvexsim::MeasureImageQuality(r.backProjection.data(), bpGrid, frame0);
    r.mbrError = PhantomError(r.images.data(), mbrGrid, frame0);
    r.bpError = PhantomError(r.backProjection.data(), bpGrid, frame0);
    r.ok = true;
    return r;
}
