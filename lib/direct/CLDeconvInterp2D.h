// Deconvolution followed by resampling of every column to out_width samples, on the device:
// the deconvolved columns are copied into an image without a round trip to the host.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <vector>

#include "CLKernelBase.h"
#include "CLKernelManager.h"

class CLDeconvInterp2D final : public CLKernelManager {
public:
    CLDeconvInterp2D(MyGpu* gpu, int32_t channels);

    // One call of DeconvInterp2D.
    int DeconvolveAndResample(const uint16_t* raw, float* out, int32_t raw_count, float power, int32_t out_width,
                              int32_t in_extra);

    int CreateDeviceObjects() override;
    int WriteInputs() override;
    int RunKernels() override;
    int ReadOutput() override;
    int SetArguments();
    int Release();

    // obj_Out (from the base) is the output image, out_width x channels.
    std::vector<float> staging;  // 2048 x 1024 conditioned samples
    cl_mem obj_MyBuffer = nullptr;  // signal buffer, channels x 2048
    cl_mem obj_SensorH = nullptr;
    float PowerCorrection = 1.0f;
    const int32_t channels;
    cl_mem obj_pSigMat = nullptr;  // the deconvolved columns as an image, 2048 x channels
    cl_float2 Scale = {{1.0f, 1.0f}};
    cl_int2 inputSize = {{0, 0}};
    cl_int4 in_oMN = {{0, 0, 0, 0}};
    CLKernelBase deconvolution;
    CLKernelBase interpolation;
};
