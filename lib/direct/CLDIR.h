// The one-call pipeline from raw recordings to an image, entirely on the device after the
// conditioning: deconvolution ("deconv"), the window the image can see copied out of the
// deconvolved columns, resampling to the image's time resolution and sensor count
// ("interp2d"), and back-projection ("doRecon" / "doRecon3d").  Device objects persist while
// the window, the sizes and the geometry stay the same; an object serves one channel count.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <vector>

#include "CLKernelBase.h"
#include "CLKernelManager.h"
#include "ReconWindow.h"
#include "korvexctcl.h"

class CLDIR : public CLKernelManager {
public:
    // One call of DeconvInterpRecon2D / DeconvInterpRecon3D.
    int Reconstruct(float* recon, const uint16_t* raw, const float* sensor, const ReconParams& params);

    int CreateDeviceObjects() override;
    int WriteInputs() override;
    int RunKernels() override;
    int ReadOutput() override;
    virtual int SetArguments();
    virtual int Release();

    // obj_Out (from the base) is the image buffer, n x n.
    std::vector<float> staging;       // 2048 x 1024 conditioned samples
    cl_mem obj_sigInOut = nullptr;    // channels x 2048, deconvolved in place
    cl_mem obj_SensorH = nullptr;
    cl_mem obj_sigRoI_v = nullptr;    // the window, (last - first + 1) x channels
    cl_mem obj_input_v = nullptr;     // the window as an image
    cl_mem obj_output_v = nullptr;    // resampled image, count x N
    cl_mem obj_pSigMat_v = nullptr;   // resampled matrix, the back-projection's input
    cl_mem obj_Sensor = nullptr;
    std::vector<float> paddedSensor;  // empty: none held
    float PowerCorrection = 1.0f;
    const int32_t channels;
    cl_float2 Scale = {{1.0f, 1.0f}};
    cl_int2 inputSize = {{0, 0}};     // (last - first + 1, channels)
    cl_int4 in_oMN = {{0, 0, 0, 0}};  // (count, N, 0, in_extra)
    cl_int2 M_N = {{0, 0}};           // (count, N)
    float dx = 0.0f;
    float m_to_px = 0.0f;
    float initial_distance = 0.0f;
    int32_t n = 0;
    int32_t rows;
    int32_t N_pad = 0;
    ReconWindow window;
    CLKernelBase deconvolution;
    CLKernelBase interpolation;
    CLKernelBase backProjection;

protected:
    CLDIR(MyGpu* gpu, int32_t channels, const char* backProjectionKernel, int32_t rows);
    ~CLDIR() = default;
};

class CLDIR2D final : public CLDIR {
public:
    CLDIR2D(MyGpu* gpu, int32_t channels) : CLDIR(gpu, channels, "doRecon", 2) {}
};

class CLDIR3D final : public CLDIR {
public:
    CLDIR3D(MyGpu* gpu, int32_t channels) : CLDIR(gpu, channels, "doRecon3d", 3) {}
};
