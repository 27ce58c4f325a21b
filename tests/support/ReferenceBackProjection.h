// An independent host model of the delay-and-sum geometry (the CPU plug-in's pixel grid and
// nearest-sample rule) in double precision, for checking the device back-projection.
//
// The device computes positions in float, so a sample position that lies within float rounding
// of a half sample may round to either neighbour.  The model therefore gives, per pixel, the
// interval the device result must fall in: every sensor whose position is within `margin`
// samples (plus a millionth of the position's terms) of a half sample may contribute either of
// its two candidate samples.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

struct BackProjectionCase {
    int32_t n;
    float dx;
    float m_to_px;
    float initial_distance;
    int32_t M;
    int32_t N;
    int32_t rows;  // 2 or 3; with 3 the sensors have z coordinates and the image lies at z = 0
};

struct PixelBounds {
    std::vector<double> low, high;  // n * n, column-major like the images
    std::vector<double> magnitude;  // sum of |sample| per pixel, the scale of float rounding
    int ambiguousPairs = 0;
};

// sensor: rows rows of N values (x, then y, then z); sigMat: M x N column-major.
PixelBounds ReferenceBackProjection(const BackProjectionCase& c, const std::vector<float>& sigMat,
                                    const std::vector<float>& sensor, double margin = 1e-3);

// Round half away from zero, with 0 for a non-finite value, as the plug-in rounds.
double RoundHalfAway(double a);

// Fraction of pixels outside [low - tol, high + tol], tol = 1e-5 * magnitude + 1e-6 (float
// accumulation over at most a few hundred sensors stays well inside that).
double OutOfBoundsFraction(const std::vector<float>& image, const PixelBounds& bounds, int* firstBad = nullptr);

}  // namespace testsupport
