// The argument lists of the back-projection ("doRecon", "doRecon3d" and their windowed forms) and
// resampling ("interp2d") kernels, shared by every operation that runs them; only the name of the
// buffer or image bound to an argument differs.
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "KernelConstants.h"

namespace korvex {

class CLKernelBase;
class DeviceMemory;

// Side of the square work groups of the back-projection and resampling kernels.
constexpr int32_t kTileSide = KX_TILE_SIDE;

// The back-projection's geometry as the kernels take it; kept by each operation so that a call
// with the same geometry reuses the device objects.  Exact comparison: a NaN always differs.
struct BackProjectionGeometry {
    int32_t n = 0;
    float dx = 0.0f;
    float m_to_px = 0.0f;
    float initial_distance = 0.0f;
    cl_int2 M_N = {{0, 0}};

    bool operator==(const BackProjectionGeometry& o) const {
        return n == o.n && dx == o.dx && m_to_px == o.m_to_px && initial_distance == o.initial_distance &&
               M_N.s[0] == o.M_N.s[0] && M_N.s[1] == o.M_N.s[1];
    }
    bool operator!=(const BackProjectionGeometry& o) const { return !(*this == o); }
};

// Sets the eight arguments of "doRecon"/"doRecon3d" in index order; 1 after the first report.
// Without `signals` argument 1 is left to each call (a view of the caller's matrix).
int SetBackProjectionArguments(const CLKernelBase& kernel, const DeviceMemory& recon, const DeviceMemory* signals,
                               const char* signalName, const DeviceMemory& sensor, const BackProjectionGeometry& g,
                               const char* sourceName);

struct InterpolationArguments {
    cl_float2 Scale;
    cl_int4 in_oMN;  // (out_width, out_height, 0, in_extra)
};

// Sets the four arguments of "interp2d" in index order; 1 after the first report.  Without an
// input (nullptr) argument 1 is left for each call to bind (a view of the caller's matrix).
int SetInterpolationArguments(const CLKernelBase& kernel, const DeviceMemory& output, const char* outputName,
                              const DeviceMemory* input, const char* inputName, const InterpolationArguments& a,
                              const char* sourceName);

// The kernels' pixel pitch per output position: (in - 1) / (out - 1) in single precision, so
// that the first output meets the first input and the last the last.  A single output position
// takes the first input (pitch 0): the plain quotient would divide by zero and fill the output
// with NaN.
inline float ResampleScale(int32_t in, int32_t out) {
    return out > 1 ? static_cast<float>(in - 1) / static_cast<float>(out - 1) : 0.0f;
}

}  // namespace korvex
