// The one-call pipeline from raw recordings to an image, entirely on the device after the
// conditioning: deconvolution ("deconv"), the window the image can see copied out of the
// deconvolved columns, resampling to the image's time resolution and sensor count
// ("interp2d"), and back-projection ("doRecon" / "doRecon3d", or on CPU devices their windowed
// forms, BackProjectionForm.h, settled as the back-projection object settles its own).  Device
// objects persist while the window, the sizes and the geometry stay the same; an object serves
// one channel count.  On a device that shares host memory the signal buffer is a view of the
// staging array for the call, so the conditioned columns are not uploaded.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <vector>

#include "BackProjectionKernel.h"
#include "CLKernelBase.h"
#include "CLKernelManager.h"
#include "ReconWindow.h"
#include "ResamplingAndBackProjectionArguments.h"
#include "SensorRows.h"
#include "SignalMatrixInput.h"
#include "korvexctcl.h"

namespace korvex {

class CLDIR : public CLKernelManager {
public:
    static constexpr const char* kSource = "korvexct_dir";

    // One call of DeconvInterpRecon2D / DeconvInterpRecon3D.
    int Reconstruct(float* recon, const uint16_t* raw, const float* sensor, const ReconParams& params);

    int CreateDeviceObjects() override;
    int WriteInputs() override;
    int RunKernels() override;
    int ReadOutput() override;
    int SetArguments() override;
    int Release() override;
    bool KernelsCreated() const {
        return deconvolution.kernel != nullptr && interpolation.kernel != nullptr && columnResampling.kernel != nullptr &&
               backProjection.kernel != nullptr;
    }

    // Runs `form` of the back-projection from now on (BackProjectionKernel::UseForm); the next
    // call rebuilds the device objects when it changes.  Settles the form for the object's life.
    int UseForm(BackProjectionForm form);

    // The channel count the object serves, for its whole life.
    const int32_t channels;

protected:
    CLDIR(MyGpu* gpu, int32_t channels, int32_t rows);

private:
    // The tests read and force this state through TestAccess (tests/support/TestAccess.h).
    friend struct TestAccess;

    size_t SignalBytes() const;
    bool ResamplesColumns() const { return backProjection.Form() == BackProjectionForm::Window; }

    // obj_Out (from the base) is the image buffer, n x n.
    std::vector<float> staging;                              // 2048 x 1024 conditioned samples
    DeviceMemory obj_sigInOut{"obj_sigInOut", kSource};      // channels x 2048, deconvolved in place
    SignalForm form;  // how the signals reach the kernels
    DeviceMemory obj_SensorH{"obj_SensorH", kSource};
    DeviceMemory obj_sigRoI_v{"obj_sigRoI_v", kSource};      // the window, (last - first + 1) x channels
    DeviceMemory obj_input_v{"obj_input_v", kSource};        // the window as an image
    DeviceMemory obj_output_v{"obj_output_v", kSource};      // resampled image, count x N
    DeviceMemory obj_pSigMat_v{"obj_pSigMat_v", kSource};    // resampled matrix, the back-projection's input
    PaddedSensorRows sensorRows;
    float PowerCorrection = 1.0f;
    cl_int2 inputSize = {{0, 0}};  // (last - first + 1, channels)
    InterpolationArguments resampling = {{{1.0f, 1.0f}}, {{0, 0, 0, 0}}};  // in_oMN = (count, N, 0, in_extra)
    BackProjectionGeometry geometry;  // M_N = (count, N)
    ReconWindow window;
    CLKernelBase deconvolution;
    CLKernelBase interpolation;
    // The CPU form's resampling ("interp2dColumns", ColumnResampling.h): the pipeline runs it
    // with the windowed back-projection, in place of the window copy, the image, "interp2d" and
    // the copy to the matrix (obj_sigRoI_v, obj_input_v and obj_output_v are then not made).
    CLKernelBase columnResampling;
    BackProjectionKernel backProjection;
};

class CLDIR2D final : public CLDIR {
public:
    CLDIR2D(MyGpu* gpu, int32_t channels) : CLDIR(gpu, channels, 2) {}
};

class CLDIR3D final : public CLDIR {
public:
    CLDIR3D(MyGpu* gpu, int32_t channels) : CLDIR(gpu, channels, 3) {}
};

// Copies each channel's window, windowLength samples from raw sample `origin`, out of the
// deconvolved 2048-sample columns into a windowLength x channels buffer (waiting for it).
int CopyWindow(MyGpu* gpu, const DeviceMemory& columns, const DeviceMemory& window, int32_t origin,
               int32_t windowLength, int32_t channels);

}  // namespace korvex
