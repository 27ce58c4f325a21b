// Blob location, size and contrast of phantom spheres in a reconstructed image.
#include "ImageQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace korvexsim {

namespace {

// Measures how faithfully an image shows known spheres. MeasureImageQuality projects the spheres
// to discs in pixel units, then makes one pass over the image to gather background and inside
// statistics and to give each pixel an owner. The background mean is needed before smoothing, and
// the smoothed background before detection, so these stages cannot be reordered. Each sphere is
// then searched, thresholded, hole-filled and measured in its own small window, and
// FormatImageQuality turns the resulting report into text.
struct Disc {
    double row, col, radius;
};

struct Stats {
    double mean = 0.0, std = 0.0;
    long count = 0;
};

// Running sums give the mean and the population standard deviation without storing samples: 1 and
// 3 give mean 2 and sqrt(10 / 2 - 4) = 1.
class Accumulator {
public:
    void Add(double v) {
        ++count_;
        sum_ += v;
        sumSq_ += v * v;
    }
    Stats Result() const {
        Stats s;
        s.count = count_;
        // With no samples the mean and deviation stay 0 instead of becoming 0 / 0.
        if (count_ == 0) return s;
        s.mean = sum_ / count_;
        // Rounding can leave the variance of nearly constant data slightly negative, so it is
        // clamped before the root.
        s.std = std::sqrt(std::max(0.0, sumSq_ / count_ - s.mean * s.mean));
        return s;
    }

private:
    long count_ = 0;
    double sum_ = 0.0, sumSq_ = 0.0;
};

// 3 x 3 binomial smoothing, edges repeated, of the image raised to at least `floor`.  Raising
// the negative side-lobes to the background first keeps them from lowering the smoothed peak of
// a sphere only a few pixels wide.
std::vector<double> SmoothAbove(const float* image, int n, double floor) {
    // The weights sum to 1 in each direction, so flat regions keep their level; a lone pixel 1
    // above the floor drops to 0.25 above it.
    const double w[3] = {0.25, 0.5, 0.25};
    std::vector<double> out(static_cast<size_t>(n) * n);
    for (int col = 0; col < n; ++col)
        for (int row = 0; row < n; ++row) {
            double s = 0.0;
            for (int dc = -1; dc <= 1; ++dc)
                for (int dr = -1; dr <= 1; ++dr) {
                    const int c = std::clamp(col + dc, 0, n - 1), r = std::clamp(row + dr, 0, n - 1);
                    s += w[dc + 1] * w[dr + 1] * std::max(floor, static_cast<double>(image[r + static_cast<size_t>(n) * c]));
                }
            out[row + static_cast<size_t>(n) * col] = s;
        }
    return out;
}

// A perfectly flat background has zero deviation; the contrast then becomes a signed infinity, or
// 0 when there is no difference either, rather than NaN.
double Ratio(double num, double den) {
    if (den > 0.0) return num / den;
    if (num == 0.0) return 0.0;
    return num > 0.0 ? INFINITY : -INFINITY;
}

}  // namespace

ImageGrid ImageGrid::Library(int n, double dx) {
    ImageGrid g;
    g.n = n;
    g.dx = dx;
    // The division is done in integers, so n = 200 and n = 201 both give 101.5.
    g.half = n / 2 + 1.5;
    return g;
}

ImageQualityReport MeasureImageQuality(const float* image, const ImageGrid& grid, const Phantom& phantom,
                                       const QualityOptions& options) {
    // Written as a negated comparison so that a NaN pitch is rejected too.
    if (image == nullptr || grid.n < 3 || !(grid.dx > 0.0))
        throw std::invalid_argument("MeasureImageQuality: invalid image or grid");
    const int n = grid.n;
    const size_t total = static_cast<size_t>(n) * n;
    const int count = static_cast<int>(phantom.spheres.size());

    std::vector<Disc> discs(count);
    for (int s = 0; s < count; ++s) {
        const Sphere& sp = phantom.spheres[s];
        // Radius of the circle in which the sphere cuts the plane z = 0: radius 2 at z = 1.2 gives
        // 1.6. A sphere that does not reach the plane gets 0 instead of the root of a negative
        // number.
        const double section = std::sqrt(std::max(0.0, sp.radius * sp.radius - sp.z * sp.z));
        discs[s] = {grid.Row(sp.y), grid.Col(sp.x), section / grid.dx};
    }
    auto distance = [&](int s, int row, int col) { return std::hypot(row - discs[s].row, col - discs[s].col); };

    // Background, inside statistics, and the owner of each pixel (the sphere whose edge is
    // nearest relative to its radius).
    Accumulator background, insideAll;
    std::vector<Accumulator> inside(count);
    std::vector<int> owner(total, -1);
    std::vector<char> inBackground(total, 0);
    for (int col = 0; col < n; ++col)
        for (int row = 0; row < n; ++row) {
            const size_t i = row + static_cast<size_t>(n) * col;
            bool isBackground = true, isInside = false;
            double bestEdge = INFINITY;
            for (int s = 0; s < count; ++s) {
                const double d = distance(s, row, col);
                const double R = discs[s].radius;
                // The excluded zone reaches at least guardPx beyond the edge and grows with the
                // disc: with a guard of 3, R = 2 excludes up to 5 pixels from the centre and R = 5
                // up to 10. One sphere is enough to disqualify a pixel.
                if (d <= R + std::max(options.guardPx, R)) isBackground = false;
                if (d <= R) {
                    isInside = true;
                    inside[s].Add(image[i]);
                }
                // Distance to the edge decides, not to the centre: at 7 pixels from a disc of
                // radius 5 and 5 pixels from one of radius 2, the edges are 2 and 3 away and the
                // larger disc wins. On a tie the earlier sphere keeps the pixel.
                if (d - R < bestEdge) {
                    bestEdge = d - R;
                    owner[i] = s;
                }
            }
            if (isBackground) {
                background.Add(image[i]);
                inBackground[i] = 1;
            }
            // Added once per pixel even where discs overlap, whereas the per-sphere statistics
            // count such a pixel for each disc.
            if (isInside) insideAll.Add(image[i]);
        }
    const Stats bg = background.Result();
    const std::vector<double> smooth = SmoothAbove(image, n, bg.mean);
    Accumulator backgroundSmooth;
    for (size_t i = 0; i < total; ++i)
        if (inBackground[i]) backgroundSmooth.Add(smooth[i]);
    // Raising and smoothing change both the level and the spread of the background, so peaks of
    // the smoothed image are judged against these figures and not against bg.
    const Stats bgSmooth = backgroundSmooth.Result();

    ImageQualityReport report;
    report.backgroundMean = bg.mean;
    report.backgroundStd = bg.std;
    report.backgroundPixels = bg.count;
    report.meanInside = insideAll.Result().mean;
    report.contrast = Ratio(report.meanInside - bg.mean, bg.std);

    // Taken over the whole image, so a strong feature outside every search disc also raises the
    // bar for detection.
    double largestExcess = 0.0;
    for (size_t i = 0; i < total; ++i) largestExcess = std::max(largestExcess, smooth[i] - bgSmooth.mean);

    report.spheres.resize(count);
    for (int s = 0; s < count; ++s) {
        SphereQuality& q = report.spheres[s];
        const Disc& disc = discs[s];
        q.trueRow = disc.row;
        q.trueCol = disc.col;
        q.trueRadiusPx = disc.radius;
        q.meanInside = inside[s].Result().mean;
        q.contrast = Ratio(q.meanInside - bg.mean, bg.std);

        // Local window around the search disc, one cell wider on every side so that its border
        // lies outside the disc (the start of the hole filling below).
        const double searchRadius = disc.radius + std::max(options.searchMarginPx, 0.5 * disc.radius);
        const int r0 = static_cast<int>(std::floor(disc.row - searchRadius)) - 1;
        const int c0 = static_cast<int>(std::floor(disc.col - searchRadius)) - 1;
        // The margin of 4 covers the rounding and the extra cells: for row 50.3 and search radius
        // 6 the window runs from 43 to 58, while the disc ends at 56.3.
        const int side = static_cast<int>(std::ceil(2.0 * searchRadius)) + 4;
        if (!(side > 0) || side > 4 * n) continue;  // a disc far outside the image
        // The bounds are tested first because the window may hang over the image edge, where owner
        // has no element.
        auto inSearch = [&](int row, int col) {
            if (row < 0 || col < 0 || row >= n || col >= n) return false;
            return distance(s, row, col) <= searchRadius && owner[row + static_cast<size_t>(n) * col] == s;
        };

        // Needed because the initial peak of 0 is no lower bound: smoothed values can be negative.
        bool any = false;
        for (int lc = 0; lc < side; ++lc)
            for (int lr = 0; lr < side; ++lr) {
                const int row = r0 + lr, col = c0 + lc;
                if (!inSearch(row, col)) continue;
                const double v = smooth[row + static_cast<size_t>(n) * col];
                if (!any || v > q.peak) q.peak = v;
                any = true;
            }
        if (!any) continue;
        const double excess = q.peak - bgSmooth.mean;
        // The stricter limit decides: with a deviation of 0.1 and 5 sigmas the excess must pass
        // 0.5, but a largest excess of 20 at a fraction of 0.05 demands 1.0. A sphere rejected
        // here keeps its peak, inside mean and contrast.
        if (!(excess > 0.0) || !(excess > options.detectionSigmas * bgSmooth.std) ||
            !(excess >= options.detectionFraction * largestExcess))
            continue;

        // Above-threshold mask in the window, on the unsmoothed image and so against its own
        // background level (the raised, smoothed background sits a little higher).
        const double threshold = bg.mean + options.thresholdFraction * (q.peak - bg.mean);
        // With a background of 0.2, a peak of 1.2 and a fraction of 0.5, pixels from 0.7 upwards
        // enter the mask.
        std::vector<char> mask(static_cast<size_t>(side) * side, 0);
        auto at = [side](int lr, int lc) { return lr + static_cast<size_t>(side) * lc; };
        for (int lc = 0; lc < side; ++lc)
            for (int lr = 0; lr < side; ++lr) {
                const int row = r0 + lr, col = c0 + lc;
                if (inSearch(row, col) && image[row + static_cast<size_t>(n) * col] >= threshold) mask[at(lr, lc)] = 1;
            }

        // Fill holes: whatever the outside cannot reach through unmasked cells (4-connected)
        // belongs to the blob.
        std::vector<char> outside(mask.size(), 0);
        // An explicit stack replaces recursion. Cells are marked when pushed, so none is pushed
        // twice, not even the corners, which the border loop visits twice.
        std::vector<int> stack;
        for (int k = 0; k < side; ++k)
            for (size_t j : {at(k, 0), at(k, side - 1), at(0, k), at(side - 1, k)})
                if (!mask[j] && !outside[j]) {
                    outside[j] = 1;
                    stack.push_back(static_cast<int>(j));
                }
        while (!stack.empty()) {
            const int cell = stack.back();
            stack.pop_back();
            // Inverse of at(): with side 16, cell 35 is row 3 of column 2.
            const int lr = cell % side, lc = cell / side;
            // Diagonal steps are left out so that a rim whose pixels touch only at corners still
            // closes off its interior.
            const int next[4][2] = {{lr - 1, lc}, {lr + 1, lc}, {lr, lc - 1}, {lr, lc + 1}};
            for (const auto& nb : next) {
                if (nb[0] < 0 || nb[1] < 0 || nb[0] >= side || nb[1] >= side) continue;
                const size_t j = at(nb[0], nb[1]);
                if (!mask[j] && !outside[j]) {
                    outside[j] = 1;
                    stack.push_back(static_cast<int>(j));
                }
            }
        }

        // The centroid is unweighted: filled holes count as much as bright pixels, so uneven
        // brightness within the blob does not pull the centre.
        double sumRow = 0.0, sumCol = 0.0;
        long area = 0;
        for (int lc = 0; lc < side; ++lc)
            for (int lr = 0; lr < side; ++lr)
                if (!outside[at(lr, lc)]) {
                    sumRow += r0 + lr;
                    sumCol += c0 + lc;
                    ++area;
                }
        q.found = true;
        q.blobPixels = area;
        q.row = sumRow / area;
        q.col = sumCol / area;
        q.x = grid.X(q.col);
        q.y = grid.Y(q.row);
        q.centreErrorPx = std::hypot(q.row - disc.row, q.col - disc.col);
        // Radius of the circle with the same area: 50 pixels give about 3.99.
        q.radiusPx = std::sqrt(area / M_PI);
        q.radiusErrorPx = q.radiusPx - disc.radius;
        ++report.found;
        report.worstCentreErrorPx = std::max(report.worstCentreErrorPx, q.centreErrorPx);
        // The signed error is kept per sphere, but the worst case compares magnitudes so that
        // shrunken blobs count as well.
        report.worstRadiusErrorPx = std::max(report.worstRadiusErrorPx, std::abs(q.radiusErrorPx));
    }
    return report;
}

// One buffer is reused for each line and snprintf bounds it, cutting a longer line short. Spheres
// not found still show a contrast, since that is computed before the search.
std::string FormatImageQuality(const ImageQualityReport& report) {
    std::string out;
    char line[256];
    for (size_t s = 0; s < report.spheres.size(); ++s) {
        const SphereQuality& q = report.spheres[s];
        if (q.found)
            std::snprintf(line, sizeof line,
                          "sphere %zu: centre error %.2f px, radius %.2f px (true %.2f, error %+.2f px), CNR %.1f\n", s,
                          q.centreErrorPx, q.radiusPx, q.trueRadiusPx, q.radiusErrorPx, q.contrast);
        else
            std::snprintf(line, sizeof line, "sphere %zu: not found (true radius %.2f px), CNR %.1f\n", s,
                          q.trueRadiusPx, q.contrast);
        out += line;
    }
    std::snprintf(line, sizeof line,
                  "found %d of %zu; worst centre error %.2f px, worst radius error %.2f px; "
                  "contrast (CNR) %.1f (inside mean %.4g, background %.4g +- %.4g)\n",
                  report.found, report.spheres.size(), report.worstCentreErrorPx, report.worstRadiusErrorPx,
                  report.contrast, report.meanInside, report.backgroundMean, report.backgroundStd);
    out += line;
    return out;
}

}  // namespace korvexsim
