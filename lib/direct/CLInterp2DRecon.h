// Resampling of a signal matrix followed at once by its back-projection, on the device: the
// resampled matrix (out_width samples x out_height sensors) never leaves the device.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <vector>

#include "CLKernelBase.h"
#include "CLKernelManager.h"

class CLInterp2DRecon : public CLKernelManager {
public:
    // One call of Interp2DRecon2D / Interp2DRecon3D.
    int ResampleAndReconstruct(float* recon, const float* sigMat, int32_t in_width, int32_t in_height,
                               int32_t out_width, int32_t out_height, int32_t in_extra, const float* sensor, int32_t n,
                               float dx, float m_to_px, float initial_distance);

    int CreateDeviceObjects() override;
    int WriteInputs() override;
    int RunKernels() override;
    int ReadOutput() override;
    virtual int SetArguments();
    virtual int Release();

    cl_mem obj_MyBuffer1 = nullptr;  // resampled image
    cl_mem obj_MyBuffer2 = nullptr;  // resampled matrix as a buffer, the back-projection's input
    cl_mem obj_Sensor = nullptr;
    cl_mem obj_pSigMat = nullptr;    // input image
    const float* sigMat = nullptr;
    std::vector<float> paddedSensor;  // empty: none held
    cl_float2 Scale = {{1.0f, 1.0f}};
    int32_t in_width = 0;
    int32_t in_height = 0;
    cl_int4 in_oMN = {{0, 0, 0, 0}};
    cl_int2 M_N = {{0, 0}};
    float dx = 0.0f;
    float m_to_px = 0.0f;
    float initial_distance = 0.0f;
    int32_t n = 0;
    int32_t rows;
    int32_t N_pad = 0;
    CLKernelBase interpolation;
    CLKernelBase backProjection;

protected:
    CLInterp2DRecon(MyGpu* gpu, const char* backProjectionKernel, int32_t rows);
    ~CLInterp2DRecon() = default;
};

class CLInterp2DRecon2D final : public CLInterp2DRecon {
public:
    explicit CLInterp2DRecon2D(MyGpu* gpu) : CLInterp2DRecon(gpu, "doRecon", 2) {}
};

class CLInterp2DRecon3D final : public CLInterp2DRecon {
public:
    explicit CLInterp2DRecon3D(MyGpu* gpu) : CLInterp2DRecon(gpu, "doRecon3d", 3) {}
};
