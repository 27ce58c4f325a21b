// The argument lists of the back-projection and resampling kernels, shared by every operation
// that runs them; only the name of the buffer or image bound to an argument differs.
#pragma once

#include <CL/cl.h>

#include <cstdint>

class CLKernelBase;

struct BackProjectionArguments {
    cl_mem recon;          // "obj_recon"
    cl_mem signals;        // named by signalName
    const char* signalName;
    cl_mem sensor;         // "obj_Sensor"
    int32_t n;
    float dx;
    float m_to_px;
    float initial_distance;
    cl_int2 M_N;
};

// Sets the eight arguments of "doRecon"/"doRecon3d" in index order; 1 after the first report.
int SetBackProjectionArguments(const CLKernelBase& kernel, const BackProjectionArguments& a, const char* sourceName);

struct InterpolationArguments {
    cl_mem output;
    const char* outputName;
    cl_mem input;
    const char* inputName;
    cl_float2 Scale;
    cl_int4 in_oMN;  // (out_width, out_height, 0, in_extra)
};

// Sets the four arguments of "interp2d" in index order; 1 after the first report.
int SetInterpolationArguments(const CLKernelBase& kernel, const InterpolationArguments& a, const char* sourceName);

// The kernels' pixel pitch per output position: (in - 1) / (out - 1) in single precision.
inline float ResampleScale(int32_t in, int32_t out) {
    return static_cast<float>(in - 1) / static_cast<float>(out - 1);
}
