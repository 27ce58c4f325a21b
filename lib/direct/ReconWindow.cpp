// The window computation.
#include "ReconWindow.h"

#include <cmath>

#include "SignalConditioning.h"

namespace {

// Shrinks the window symmetrically by the fractional part of a step plus m whole steps.
void Trim(ReconWindow& w, double fs, int32_t m) {
    const double T = (w.t_last - w.t_first) / w.dt;
    const double f = T - std::floor(T);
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

}  // namespace

ReconWindow ComputeReconWindow(const ReconParams& p, double c, double power) {
    ReconWindow w;
    const double fs = p.fs;
    w.width = p.far_distance - p.near_distance;
    w.pitch = w.width / (p.n - 1);
    w.kfc = fs / c;
    const double e = (std::sqrt(2.0) - 1.0) * w.width * 0.5;
    w.first = static_cast<int32_t>((p.near_distance - e) * w.kfc + 0.5);
    if (w.first < 1) w.first = 1;
    w.last = static_cast<int32_t>((p.far_distance + e) * w.kfc + 0.5);
    if (w.last > kColumnSamples) w.last = kColumnSamples;
    w.dt = w.width / (c * p.q * p.n);
    w.t_first = w.first / fs;
    w.t_last = w.last / fs;
    Trim(w, fs, 0);
    w.m_to_px = static_cast<float>(1.0 / w.dt / c);
    w.initial_distance = static_cast<float>(w.t_first / w.dt) - 1.0f;
    w.scale = PowerCorrectionOf(power);
    const int32_t r = w.count % 4;
    if (r != 0) {
        Trim(w, fs, r);
        // The second trim moves the window's start by half its samples; the back-projection must
        // count positions from the new start, or every distance in the image is off by that
        // many raw samples (8 in a 200-pixel image: a point becomes a ring of 0.3 mm).
        w.initial_distance = static_cast<float>(w.t_first / w.dt) - 1.0f;
    }
    return w;
}
