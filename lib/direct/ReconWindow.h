// The time window of the raw recordings that an image can see, and the back-projection
// geometry of the resampled window, from the pipeline's parameter record.
//
// The window reaches from the nearest to the farthest distance of interest, widened by the
// extra reach of the image's half-diagonal over its half-side, then trimmed symmetrically so
// that it holds a whole number of resampled steps, and once more so that the number of
// resampled samples is a multiple of 4.
#pragma once

#include <cstdint>

#include "korvexctcl.h"

namespace korvex {

struct ReconWindow {
    double width = 0;         // far - near
    double pitch = 0;         // width / (n - 1)
    double kfc = 0;           // raw samples per metre
    int32_t first = 0;        // raw-sample indices bounding the window
    int32_t last = 0;
    double dt = 0;            // sample interval of the resampled signals (s)
    double t_first = 0;
    double t_last = 0;
    int32_t count = 0;        // resampled samples per sensor
    float m_to_px = 0;        // resampled steps per metre: fs / c / ((last - first) / (count - 1))
    float initial_distance = 0;  // (first - kWindowLead) / ((last - first) / (count - 1)) - 1
    float scale = 1;          // PowerCorrection
};

// The pipelines copy the window from this many raw samples before its first one (see CLDIR);
// the back-projection's initial distance counts from that sample, the one the resampled
// signals start at.
constexpr int32_t kWindowLead = 2;

// The first raw sample a window may start at: its copy, kWindowLead samples earlier, must still
// lie in the column.
constexpr int32_t kFirstWindowSample = kWindowLead;

// The window for the frame's speed of sound and power; c = c[0], power = power[0] here.  The
// parameters must have passed CheckReconWindow.
ReconWindow ComputeReconWindow(const ReconParams& params, double c, double power);

// Whether a window can be computed from these parameters and speed of sound and holds samples
// of the recording: finite fs, c and q above zero, finite near < far, n >= 2, positions that
// fit the sample counter, a resampled step of at most one column.  False after one line naming
// `operation`.
bool CheckReconWindow(const char* operation, const ReconParams& params, double c);

// Trims the window symmetrically by the fractional part of a step plus m whole steps.
void TrimReconWindow(ReconWindow& window, double fs, int32_t m);

}  // namespace korvex
