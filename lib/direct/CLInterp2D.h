// Resampling of a two-dimensional float array (width x height, row-major: element (x, y) at
// y * width + x) to another size with the kernel "interp2d".  For a signal matrix the width is
// time and the height the sensor index.  Device images persist between calls of the same sizes.
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "CLKernel.h"

class CLInterp2dIBase : public CLKernel {
public:
    // One call of Interp2D.
    int Resample(float* out, const float* in, int32_t in_width, int32_t in_height, int32_t out_width,
                 int32_t out_height, int32_t in_extra);

    // The output is an image here: a blocking image read.
    int ReadOutput() override;
    int WriteInputs() override;
    int CreateDeviceObjects(int a, int b, int c) override;
    int SetArguments() override;
    int Release() override;

    cl_mem obj_pSigMat = nullptr;  // input image
    const float* input = nullptr;
    cl_float2 Scale = {{1.0f, 1.0f}};
    int32_t in_width = 0;
    int32_t in_height = 0;
    cl_int4 in_oMN = {{0, 0, 0, 0}};  // (out_width, out_height, 0, in_extra)

protected:
    explicit CLInterp2dIBase(MyGpu* gpu);
    ~CLInterp2dIBase() = default;
};

class CLInterp2D final : public CLInterp2dIBase {
public:
    explicit CLInterp2D(MyGpu* gpu) : CLInterp2dIBase(gpu) {}
};
