// Deconvolution followed by resampling of every column to out_width samples, on the device:
// the deconvolved columns are copied into an image without a round trip to the host.  On a
// device that shares host memory the signal buffer is a view of the staging array for the call,
// so the conditioned columns are not uploaded.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <vector>

#include "CLKernelBase.h"
#include "CLKernelManager.h"
#include "ResamplingAndBackProjectionArguments.h"
#include "SignalMatrixInput.h"

namespace korvex {

class CLDeconvInterp2D final : public CLKernelManager {
public:
    static constexpr const char* kSource = "korvexct_DeconvInterp2D";

    CLDeconvInterp2D(MyGpu* gpu, int32_t channels);

    // One call of DeconvInterp2D.
    int DeconvolveAndResample(const uint16_t* raw, float* out, int32_t raw_count, float power, int32_t out_width,
                              int32_t in_extra);

    int CreateDeviceObjects() override;
    int WriteInputs() override;
    int RunKernels() override;
    int ReadOutput() override;
    int SetArguments() override;
    int Release() override;
    bool KernelsCreated() const { return deconvolution.kernel != nullptr && interpolation.kernel != nullptr; }

    // The channel count the object serves, for its whole life.
    const int32_t channels;

private:
    // The tests read and force this state through TestAccess (tests/support/TestAccess.h).
    friend struct TestAccess;

    size_t SignalBytes() const;

    // obj_Out (from the base) is the output image, out_width x channels.
    std::vector<float> staging;  // 2048 x 1024 conditioned samples
    DeviceMemory signals{"obj_MyBuffer", kSource};  // channels x 2048, deconvolved in place
    SignalForm form;  // how the signals reach the kernels
    DeviceMemory obj_SensorH{"obj_SensorH", kSource};
    DeviceMemory obj_pSigMat{"obj_pSigMat", kSource};  // the deconvolved columns as an image
    float PowerCorrection = 1.0f;
    InterpolationArguments resampling = {{{1.0f, 1.0f}}, {{0, 0, 0, 0}}};
    CLKernelBase deconvolution;
    CLKernelBase interpolation;
};

}  // namespace korvex
