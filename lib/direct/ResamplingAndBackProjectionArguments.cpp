// Argument setting of the back-projection and resampling kernels.
#include "ResamplingAndBackProjectionArguments.h"

#include "CLKernelBase.h"

namespace korvex {

// Binds kernel arguments one index at a time and stops at the first call that reports a failure,
// so later indices keep whatever they held before. Both functions put the memory objects at the
// low indices and the plain values, passed by size and address, after them. Indices and sizes have
// to agree with the kernel's parameter list.
int SetBackProjectionArguments(const CLKernelBase& k, const DeviceMemory& recon, const DeviceMemory* signals,
                               const char* signalName, const DeviceMemory& sensor, const BackProjectionGeometry& g,
                               const char* source) {
    if (SetKernelArg(k, 0, recon, "obj_recon", __LINE__, source) != 0) return 1;
    if (signals != nullptr && SetKernelArg(k, 1, *signals, signalName, __LINE__, source) != 0) return 1;
    if (SetKernelArg(k, 2, sensor, "obj_Sensor", __LINE__, source) != 0) return 1;
    if (SetKernelArg(k, 3, sizeof(cl_int), &g.n, "in_n", __LINE__, source) != 0) return 1;
    if (SetKernelArg(k, 4, sizeof(cl_float), &g.dx, "in_dx", __LINE__, source) != 0) return 1;
    if (SetKernelArg(k, 5, sizeof(cl_float), &g.m_to_px, "in_m_to_px", __LINE__, source) != 0) return 1;
    if (SetKernelArg(k, 6, sizeof(cl_float), &g.initial_distance, "in_initial_distance", __LINE__, source) != 0)
        return 1;
    // A result of 0 does not prove that argument 1 is set: with null signals it was skipped, and
    // the kernel cannot be enqueued until something is bound there.
    return SetKernelArg(k, 7, sizeof(cl_int2), &g.M_N, "in_M_N", __LINE__, source);
}

int SetInterpolationArguments(const CLKernelBase& k, const DeviceMemory& output, const char* outputName,
                              const DeviceMemory* input, const char* inputName, const InterpolationArguments& a,
                              const char* source) {
    if (SetKernelArg(k, 0, output, outputName, __LINE__, source) != 0) return 1;
    if (input != nullptr && SetKernelArg(k, 1, *input, inputName, __LINE__, source) != 0) return 1;
    if (SetKernelArg(k, 2, sizeof(cl_float2), &a.Scale, "Scale", __LINE__, source) != 0) return 1;
    // The vector counts as one argument of 16 bytes, not as four.
    return SetKernelArg(k, 3, sizeof(cl_int4), &a.in_oMN, "in_oMN", __LINE__, source);
}

}  // namespace korvex
