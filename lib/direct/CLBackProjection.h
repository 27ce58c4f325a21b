// Delay-and-sum back-projection of a signal matrix (M samples x N sensors) onto an n x n image
// with the kernels "doRecon" (sensors x, y) and "doRecon3d" (x, y, z).  Device buffers, work
// sizes and kernel arguments persist between calls with the same geometry; a call then only
// writes the signals and the sensor rows and reads the image.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <vector>

#include "CLKernel.h"

class CLBackProjectionBase : public CLKernel {
public:
    // One call of DoRecon2D / DoRecon3D.
    int Reconstruct(float* recon, const float* sigMat, const float* sensor, int32_t n, float dx, float m_to_px,
                    float initial_distance, int32_t M, int32_t N);

    int WriteInputs() override;
    int CreateDeviceObjects(int a, int b, int c) override;
    int SetArguments() override;
    int Release() override;

    cl_mem obj_pSigMat = nullptr;
    cl_mem obj_Sensor = nullptr;
    const float* sigMat = nullptr;
    std::vector<float> paddedSensor;  // empty: none held
    float dx = 0.0f;
    float m_to_px = 0.0f;
    float initial_distance = 0.0f;
    int32_t n = 0;
    int32_t rows;
    cl_int2 M_N = {{0, 0}};
    int32_t N_pad = 0;

protected:
    CLBackProjectionBase(MyGpu* gpu, const char* kernelName, int32_t rows);
    ~CLBackProjectionBase() = default;
};

class CLBackProjection2D final : public CLBackProjectionBase {
public:
    explicit CLBackProjection2D(MyGpu* gpu);
};

class CLBackProjection3D final : public CLBackProjectionBase {
public:
    explicit CLBackProjection3D(MyGpu* gpu);
};
