// Resampling of a signal matrix followed at once by its back-projection, on the device: the
// resampled matrix (out_width samples x out_height sensors) never leaves the device.  The input
// is read in place on devices that share host memory (SignalMatrixInput), as Interp2D's.  The
// back-projection runs "doRecon" / "doRecon3d", or on CPU devices their windowed forms
// (BackProjectionForm.h), settled as the back-projection object settles its own.
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "BackProjectionKernel.h"
#include "CLKernelBase.h"
#include "CLKernelManager.h"
#include "ResamplingAndBackProjectionArguments.h"
#include "SensorRows.h"
#include "SignalMatrixInput.h"

namespace korvex {

class CLInterp2DRecon : public CLKernelManager {
public:
    static constexpr const char* kSource = "korvexct_Interp2DRecon";

    // One call of Interp2DRecon2D / Interp2DRecon3D.
    int ResampleAndReconstruct(float* recon, const float* sigMat, int32_t in_width, int32_t in_height,
                               int32_t out_width, int32_t out_height, int32_t in_extra, const float* sensor, int32_t n,
                               float dx, float m_to_px, float initial_distance);

    int CreateDeviceObjects() override;
    int WriteInputs() override;
    int RunKernels() override;
    int ReadOutput() override;
    int SetArguments() override;
    int Release() override;
    bool KernelsCreated() const { return interpolation.kernel != nullptr && backProjection.kernel != nullptr; }

    // Runs `form` of the back-projection from now on (BackProjectionKernel::UseForm); the next
    // call rebuilds the device objects when it changes.  Settles the form for the object's life.
    int UseForm(BackProjectionForm form);

protected:
    CLInterp2DRecon(MyGpu* gpu, int32_t rows);

private:
    // The tests read and force this state through TestAccess (tests/support/TestAccess.h).
    friend struct TestAccess;

    // obj_Out (from the base) is the image buffer, n x n.
    DeviceMemory resampledImage{"obj_MyBuffer1", kSource};
    DeviceMemory resampledMatrix{"obj_MyBuffer2", kSource};  // the back-projection's input
    SignalMatrixInput signals{kSource};  // the input image, a view of the caller's array or a copy
    const float* sigMat = nullptr;
    PaddedSensorRows sensorRows;
    int32_t in_width = 0;
    int32_t in_height = 0;
    InterpolationArguments resampling = {{{1.0f, 1.0f}}, {{0, 0, 0, 0}}};
    BackProjectionGeometry geometry;
    CLKernelBase interpolation;
    BackProjectionKernel backProjection;
};

class CLInterp2DRecon2D final : public CLInterp2DRecon {
public:
    explicit CLInterp2DRecon2D(MyGpu* gpu) : CLInterp2DRecon(gpu, 2) {}
};

class CLInterp2DRecon3D final : public CLInterp2DRecon {
public:
    explicit CLInterp2DRecon3D(MyGpu* gpu) : CLInterp2DRecon(gpu, 3) {}
};

}  // namespace korvex
