// Argument setting of the shared kernels.
#include "KernelArguments.h"

#include "CLKernelBase.h"

// Binds kernel arguments by fixed index, so the order here has to match the kernel's parameter
// list. Each function stops at the first non-zero SetKernelArg: a failure at index 3 returns 1
// with 0 to 2 already set and the rest untouched. The calls are written out singly because
// __LINE__ then differs for each argument.
int SetBackProjectionArguments(const CLKernelBase& k, const BackProjectionArguments& a, const char* source) {
    if (SetKernelArg(k, 0, sizeof(cl_mem), &a.recon, "obj_recon", __LINE__, source) != 0) return 1;
    if (SetKernelArg(k, 1, sizeof(cl_mem), &a.signals, a.signalName, __LINE__, source) != 0) return 1;
    if (SetKernelArg(k, 2, sizeof(cl_mem), &a.sensor, "obj_Sensor", __LINE__, source) != 0) return 1;
    if (SetKernelArg(k, 3, sizeof(cl_int), &a.n, "in_n", __LINE__, source) != 0) return 1;
    if (SetKernelArg(k, 4, sizeof(cl_float), &a.dx, "in_dx", __LINE__, source) != 0) return 1;
    if (SetKernelArg(k, 5, sizeof(cl_float), &a.m_to_px, "in_m_to_px", __LINE__, source) != 0) return 1;
    if (SetKernelArg(k, 6, sizeof(cl_float), &a.initial_distance, "in_initial_distance", __LINE__, source) != 0)
        return 1;
    return SetKernelArg(k, 7, sizeof(cl_int2), &a.M_N, "in_M_N", __LINE__, source);
}

int SetInterpolationArguments(const CLKernelBase& k, const InterpolationArguments& a, const char* source) {
    if (SetKernelArg(k, 0, sizeof(cl_mem), &a.output, a.outputName, __LINE__, source) != 0) return 1;
    if (SetKernelArg(k, 1, sizeof(cl_mem), &a.input, a.inputName, __LINE__, source) != 0) return 1;
    // Scale is one two-component vector argument, not two floats, so in_oMN follows at index 3.
    if (SetKernelArg(k, 2, sizeof(cl_float2), &a.Scale, "Scale", __LINE__, source) != 0) return 1;
    return SetKernelArg(k, 3, sizeof(cl_int4), &a.in_oMN, "in_oMN", __LINE__, source);
}
