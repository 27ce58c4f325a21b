// Host model of the back-projection geometry.
#include "ReferenceBackProjection.h"

#include <algorithm>
#include <cmath>

namespace testsupport {

// Computes, for each pixel, the interval a float back-projection may land in, and counts the
// pixels of an image that fall outside it. Each sensor's distance becomes a sample position, which
// is rounded to a 1-based sample number and clamped into the column. The chosen samples are summed
// into a low and a high bound that differ only where some position lies near a half sample. Image
// and bounds must share the same size and column-major order.
double RoundHalfAway(double a) {
    if (!std::isfinite(a)) return 0.0;
    const double f = std::fabs(a) - std::floor(std::fabs(a));
    if (f < 0.5) return std::trunc(a);
    return a > 0 ? std::ceil(a) : std::floor(a);
}

namespace {
int SampleIndex(double s, int M) {
    const double r = RoundHalfAway(s);
    const double k = std::min(std::max(r - 1.0, 0.0), static_cast<double>(M - 1));
    return static_cast<int>(k);
}
}  // namespace

PixelBounds ReferenceBackProjection(const BackProjectionCase& c, const std::vector<float>& sigMat,
                                    const std::vector<float>& sensor, double margin) {
    const int n = c.n, N = c.N, M = c.M;
    PixelBounds b;
    b.low.assign(static_cast<size_t>(n) * n, 0.0);
    b.high.assign(b.low.size(), 0.0);
    b.magnitude.assign(b.low.size(), 0.0);
    // The division is integral: n = 3 gives 2.5, so the columns lie at -2.5, -1.5 and -0.5 times
    // dx.
    const double half = n / 2 + 1.5;
    for (int col = 0; col < n; ++col) {
        for (int row = 0; row < n; ++row) {
            const size_t i = static_cast<size_t>(row) + static_cast<size_t>(n) * col;
            const double x = (col - half) * static_cast<double>(c.dx);
            const double y = (half - row) * static_cast<double>(c.dx);
            for (int j = 0; j < N; ++j) {
                const double ddx = sensor[j] - x, ddy = sensor[N + j] - y;
                const double ddz = c.rows == 3 ? static_cast<double>(sensor[2 * N + j]) : 0.0;
                const double raw = std::sqrt(ddx * ddx + ddy * ddy + ddz * ddz) * static_cast<double>(c.m_to_px);
                const double s = raw - static_cast<double>(c.initial_distance);
                // Float rounding of the device's position: a few ulps of the distance term and of
                // the subtraction.
                const double window =
                    margin + 1e-6 * (std::fabs(raw) + std::fabs(static_cast<double>(c.initial_distance)));
                const float* column = sigMat.data() + static_cast<size_t>(j) * M;
                const double p = column[SampleIndex(s, M)];
                double lo = p, hi = p;
                const double frac = s - std::floor(s);
                // For s = 2.4999 the candidates are sample numbers 2 and 3, so indices 1 and 2. An
                // infinite s would make the window infinite too, hence the finite check.
                if (std::isfinite(s) && std::fabs(frac - 0.5) < window) {
                    const double below = column[SampleIndex(std::floor(s), M)];
                    const double above = column[SampleIndex(std::ceil(s), M)];
                    lo = std::min(below, above);
                    hi = std::max(below, above);
                    ++b.ambiguousPairs;
                }
                b.low[i] += lo;
                b.high[i] += hi;
                b.magnitude[i] += std::fabs(p);
            }
        }
    }
    return b;
}

double OutOfBoundsFraction(const std::vector<float>& image, const PixelBounds& bounds, int* firstBad) {
    size_t bad = 0;
    if (firstBad) *firstBad = -1;
    for (size_t i = 0; i < image.size(); ++i) {
        const double tol = 1e-5 * bounds.magnitude[i] + 1e-6;
        const double v = image[i];
        // The negated test counts a NaN pixel as bad, because both comparisons are false for NaN.
        if (!(v >= bounds.low[i] - tol && v <= bounds.high[i] + tol)) {
            if (firstBad && *firstBad < 0) *firstBad = static_cast<int>(i);
            ++bad;
        }
    }
    return image.empty() ? 0.0 : static_cast<double>(bad) / image.size();
}

}  // namespace testsupport
