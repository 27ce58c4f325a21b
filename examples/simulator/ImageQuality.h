// How well a reconstructed image shows a sphere phantom: per sphere the located centre and radius
// and their errors in pixels, and the contrast of the spheres against the background.
//
// Method.  A band-limited reconstruction shows a sphere as a positive blob (for large spheres
// often only its rim) with negative side-lobes around it and streaks in the background, so
//  - the background is every pixel farther than R + max(guardPx, R) from all sphere centres (R the
//    sphere's radius in the image plane), which keeps the side-lobes out of its statistics;
//  - each sphere is searched in a disc of radius R + max(searchMarginPx, R/2) about its true
//    centre; pixels nearer (relative to the radii) to another sphere are left to that sphere;
//  - it counts as found when the peak of the smoothed image (raised to at least the background
//    mean, so negative lobes cannot lower the peak of a small sphere, then smoothed by a 3 x 3
//    binomial kernel against noise) exceeds the background mean by detectionSigmas background
//    standard deviations (of that smoothed image) and by detectionFraction of the largest such
//    excess anywhere in the image;
//  - its blob is the set of search-disc pixels of the unsmoothed image at or above
//    mean + thresholdFraction (peak - mean) (half maximum over the background by default; the
//    unsmoothed image, because smoothing moves a sharp edge's half maximum inward), with its
//    holes filled, so a rim-only reconstruction still counts as a disc;
//    negative lobes never reach the threshold.  The centre is the blob's centroid, the radius
//    sqrt(area / pi).
//  - contrast is a contrast-to-noise ratio: (mean inside - background mean) / background std, the
//    mean inside taken over the true discs on the unsmoothed image.
#pragma once

#include <string>
#include <vector>

#include "Phantom.h"

namespace korvexsim {

// Pixel grid of an n x n column-major image (element (row, col) at row + n * col):
//     x = (col - half) dx + centreX,   y = (half - row) dx + centreY.
struct ImageGrid {
    int n = 0;
    double dx = 0.0;  // pixel pitch, metres
    double half = 0.0;
    double centreX = 0.0, centreY = 0.0;

    // The grid of the library's back-projection: half = n / 2 (integer division) + 1.5.
    static ImageGrid Library(int n, double dx);

    double X(double col) const { return (col - half) * dx + centreX; }
    double Y(double row) const { return (half - row) * dx + centreY; }
    double Col(double x) const { return (x - centreX) / dx + half; }
    double Row(double y) const { return half - (y - centreY) / dx; }
};

struct QualityOptions {
    double searchMarginPx = 4.0;
    double guardPx = 3.0;
    double detectionSigmas = 5.0;
    double detectionFraction = 0.05;
    double thresholdFraction = 0.5;
};

struct SphereQuality {
    bool found = false;
    double trueRow = 0.0, trueCol = 0.0;  // true centre, pixels
    double trueRadiusPx = 0.0;            // radius of the sphere's section with the plane z = 0
    // Located values; meaningful only when found.
    double row = 0.0, col = 0.0;  // centroid, pixels
    double x = 0.0, y = 0.0;      // centroid, metres
    double centreErrorPx = 0.0;   // distance between located and true centre
    double radiusPx = 0.0;        // sqrt(blob area / pi)
    double radiusErrorPx = 0.0;   // radiusPx - trueRadiusPx
    long blobPixels = 0;
    // Always filled.
    double peak = 0.0;        // smoothed peak in the search disc
    double meanInside = 0.0;  // mean of the image over the true disc
    double contrast = 0.0;    // (meanInside - background mean) / background std
};

struct ImageQualityReport {
    std::vector<SphereQuality> spheres;  // in the phantom's order
    int found = 0;
    double backgroundMean = 0.0, backgroundStd = 0.0;
    long backgroundPixels = 0;
    double meanInside = 0.0;  // over the union of the true discs
    double contrast = 0.0;    // (meanInside - backgroundMean) / backgroundStd
    double worstCentreErrorPx = 0.0;  // over the found spheres
    double worstRadiusErrorPx = 0.0;  // largest |radiusErrorPx| over the found spheres
};

// Throws std::invalid_argument for a null image, n < 3 or dx <= 0.  Spheres whose true disc lies
// outside the image are reported as not found.
ImageQualityReport MeasureImageQuality(const float* image, const ImageGrid& grid, const Phantom& phantom,
                                       const QualityOptions& options = {});

// A few lines for a log: one per sphere and a summary.
std::string FormatImageQuality(const ImageQualityReport& report);

}  // namespace korvexsim
