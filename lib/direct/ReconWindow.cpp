// The window computation.
#include "ReconWindow.h"

#include <algorithm>
#include <cmath>

#include "ClStatus.h"
#include "SignalConditioning.h"

namespace korvex {

namespace {

// Fractions of a step within this of 1 are rounding of a whole number of steps.
constexpr double kWholeStepTolerance = 1e-9;

// Raw-sample positions beyond this cannot be counted in int32; no recording comes near it.
constexpr double kLargestPosition = 1.0e9;

// The back-projection geometry of the final window, in the steps the resampling takes.
//  - The resampling spreads the count samples over the window's first to last raw sample, a step
//    of (last - first) / (count - 1) raw samples.  The trims make that a whole number of steps
//    dt only to within a raw sample, so the step can differ from dt fs (3.1996 against 3.1936
//    raw samples in a 334-pixel image of 40 mm at 40 MHz): the scale counts in the resampled
//    steps themselves, or a point would come out nearer its sensors by the stretch accumulated
//    up to its distance (1.4 raw samples there).
//  - Positions are counted from the raw sample the copied window starts at, kWindowLead before
//    `first`, less the one the back-projection's count from 1 adds; counting from `first` itself
//    would put every point kWindowLead raw samples too far from each sensor (0.075 mm at 40 MHz
//    and 1500 m/s).
void SetBackProjectionScale(ReconWindow& w, double fs, double c) {
    const double step = w.count > 1 ? static_cast<double>(w.last - w.first) / (w.count - 1) : w.dt * fs;
    w.m_to_px = static_cast<float>(fs / step / c);
    w.initial_distance = static_cast<float>((w.first - kWindowLead) / step) - 1.0f;
}

// The extra reach of the image's half-diagonal over its half-side.
double ExtraReach(double width) { return (std::sqrt(2.0) - 1.0) * width * 0.5; }

}  // namespace

void TrimReconWindow(ReconWindow& w, double fs, int32_t m) {
    const double T = (w.t_last - w.t_first) / w.dt;
    double f = T - std::floor(T);
    // A whole number of steps computed in floating point may come out a hair below the next
    // integer; its fraction is 0, not almost a whole step.
    if (f > 1.0 - kWholeStepTolerance) f = 0.0;
    int32_t s = static_cast<int32_t>((f + m) * w.dt * fs + 0.5);
    if (s % 2 != 0) {
        w.last -= 1;
        s -= 1;
    }
    const int32_t h = s / 2;
    w.last -= h;
    w.first += h;
    w.t_last = w.last / fs;
    w.t_first = w.first / fs;
    w.count = static_cast<int32_t>((w.t_last - w.t_first) / w.dt) + 1;
}

ReconWindow ComputeReconWindow(const ReconParams& p, double c, double power) {
    ReconWindow w;
    const double fs = p.fs;
    w.width = p.far_distance - p.near_distance;
    w.pitch = w.width / (p.n - 1);
    w.kfc = fs / c;
    const double e = ExtraReach(w.width);
    w.first = static_cast<int32_t>((p.near_distance - e) * w.kfc + 0.5);
    // A window that starts at the sensor would be copied from before the column's start.
    if (w.first < kFirstWindowSample) w.first = kFirstWindowSample;
    w.last = static_cast<int32_t>((p.far_distance + e) * w.kfc + 0.5);
    if (w.last > kColumnSamples) w.last = kColumnSamples;
    w.dt = w.width / (c * p.q * p.n);
    w.t_first = w.first / fs;
    w.t_last = w.last / fs;
    TrimReconWindow(w, fs, 0);
    w.scale = PowerCorrectionOf(power);
    const int32_t r = w.count % 4;
    // The second trim moves the window's start by half its samples; the back-projection counts
    // from the new start, or every distance in the image is off by that many raw samples (8 in a
    // 200-pixel image: a point becomes a ring of 0.3 mm).
    if (r != 0) TrimReconWindow(w, fs, r);
    SetBackProjectionScale(w, fs, c);
    return w;
}

bool CheckReconWindow(const char* operation, const ReconParams& p, double c) {
    if (!std::isfinite(p.fs) || !(p.fs > 0) || !std::isfinite(c) || !(c > 0) || !std::isfinite(p.q) || !(p.q > 0)) {
        Refuse("%s: fs, c and q must be finite and above zero (fs = %g, c = %g, q = %g)", operation, p.fs, c, p.q);
        return false;
    }
    if (!std::isfinite(p.near_distance) || !std::isfinite(p.far_distance) || !(p.near_distance < p.far_distance)) {
        Refuse("%s: the distances must be finite with near < far (near = %g, far = %g)", operation, p.near_distance,
               p.far_distance);
        return false;
    }
    if (p.n < 2) {
        Refuse("%s: the image side n must be at least 2 (got %d)", operation, p.n);
        return false;
    }
    const double width = p.far_distance - p.near_distance;
    const double kfc = p.fs / c, e = ExtraReach(width);
    const double near = (p.near_distance - e) * kfc, far = (p.far_distance + e) * kfc;
    if (!(std::fabs(near) < kLargestPosition) || !(std::fabs(far) < kLargestPosition)) {
        Refuse("%s: the distances lie beyond any recording (raw samples %g ... %g)", operation, near, far);
        return false;
    }
    // Samples per resampled step: a step beyond a whole column leaves nothing to resample, and
    // one far below a sample would give more resampled samples than any image needs.
    const double step = width / (c * p.q * p.n) * p.fs;
    if (!(step <= kColumnSamples) || !(step * (1 << 24) >= kColumnSamples)) {
        Refuse("%s: one resampled step of %g raw samples is outside 1/8192 ... 2048 (q = %g)", operation, step, p.q);
        return false;
    }
    // The trims work in seconds: a sampling frequency so small that a column's duration is beyond
    // any double (subnormal fs with a subnormal c keeps kfc ordinary) would make them NaN.
    if (!std::isfinite(kColumnSamples / p.fs)) {
        Refuse("%s: a sampling frequency of %g puts the recording's sample times beyond range", operation, p.fs);
        return false;
    }
    // The window before its trims, as ComputeReconWindow clamps it: it must overlap the column.
    const int32_t first = std::max(kFirstWindowSample, static_cast<int32_t>(near + 0.5));
    const int32_t last = std::min(kColumnSamples, static_cast<int32_t>(far + 0.5));
    const ReconWindow w = first < last ? ComputeReconWindow(p, c, 0.0) : ReconWindow{};
    if (first >= last || w.first > w.last || w.count < 1) {
        Refuse("%s: the window (raw samples %d ... %d) holds no samples of the recording", operation, first, last);
        return false;
    }
    return true;
}

}  // namespace korvex
