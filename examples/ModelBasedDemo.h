// The model-based part of the main job, shared by the demo program and the end-to-end test:
// eight frames of the mirror-paired ring scenario reconstructed by PrepareMBR + ReconMBR, and,
// beside them, the back-projection of the first frame by the raw-to-image pipeline over the same
// field of view, both measured against the phantom.
#pragma once

#include <string>
#include <vector>

#include "ImageQuality.h"
#include "MbrScenario.h"

struct ModelBasedResult {
    bool ok = false;            // both reconstructions ran
    // What became of the model file: "loaded", "built and saved", "built (not saved)", or "rebuilt
    // and saved (the file could not be loaded)".
    std::string modelOutcome;
    double prepareSeconds = 0, reconstructSeconds = 0, backProjectionSeconds = 0;
    std::vector<float> images;  // 8 x n x n, frame after frame
    std::vector<float> backProjection;  // n x n, frame 0
    korvexsim::ImageQualityReport mbrQuality, bpQuality;  // frame 0
    double mbrError = 0, bpError = 0;  // relative error against the phantom, see PhantomError
    // Beside LSQR as ReconMBR's: the default damped LSQR and the non-negative solution by
    // ReconMBRWithOptions (DefaultDamped, DefaultNonNegative), frame 0 measured likewise.
    std::vector<float> dampedImages, nonNegativeImages;  // 8 x n x n each
    MBRSolveOptions damped = {}, nonNegative = {};       // with the outputs of their calls
    double dampedSeconds = 0, nonNegativeSeconds = 0;
    korvexsim::ImageQualityReport dampedQuality, nonNegativeQuality;
    double dampedError = 0, nonNegativeError = 0;
    float nonNegativeMinimum = 0;  // the smallest pixel of the eight non-negative frames
};

// The options of the demonstration's damped LSQR: the default damping (KORVEX_MBR_DEFAULT_DAMPING
// ||A||), 20 iterations, frames in the model's band (MBRSolveOptions::frame_band 2).
MBRSolveOptions DefaultDamped();
// The non-negative solution: 10 iterations of that damped LSQR, then 10 of the projected gradient.
MBRSolveOptions DefaultNonNegative();

// Frame 0's phantom error of ReconMBRWithOptions with `options` on a prepared model (negative
// when the call fails); images receives the eight frames.
double PhantomErrorWithOptions(MbrScenario& scenario, MBRSolveOptions& options, std::vector<float>& images);

// The model image's grid: centred, pixel (row, col) at x = (col - (n-1)/2) dx, y = ((n-1)/2 - row) dx.
korvexsim::ImageGrid ModelImageGrid(const MbrScenario& scenario);

// min over a of ||a image - phantom|| / ||phantom||, the phantom being the spheres' sections
// (p0 inside each disc, 0 elsewhere) on the image's grid: how far an image is from the phantom
// up to its unknown scale (1 for an image that carries nothing of it).
double PhantomError(const float* image, const korvexsim::ImageGrid& grid, const korvexsim::Phantom& phantom);

// Needs a context.  modelFile: the CHS4 file to load, or to build and save (empty: build only).
ModelBasedResult RunModelBased(MbrScenario& scenario, const std::string& modelFile);
