// Deconvolution of conditioned raw recordings with the context's sensor response on the
// device ("deconv"), in place in one buffer of channels x 2048 floats.  An object serves one
// channel count for its whole life; `dirty` here means that sensorH must be uploaded.  On a
// device that shares host memory the buffer is a view of the caller's output array for the one
// call (the columns are conditioned there, deconvolved there, and never copied); elsewhere a
// device buffer with an upload and a read.
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "CLKernel.h"
#include "SignalMatrixInput.h"

namespace korvex {

class CLDeconv final : public CLKernel {
public:
    static constexpr const char* kSource = "korvexct_deconv";

    CLDeconv(MyGpu* gpu, int32_t channels);

    // One call of Deconv; the caller's `out` is the staging array of the conditioned columns.
    int Deconvolve(const uint16_t* raw, float* out, int32_t raw_count, float power);

    int WriteInputs() override;
    int CreateDeviceObjects() override;
    int SetArguments() override;
    int Release() override;

    // The channel count the object serves, for its whole life.
    const int32_t channels;

private:
    // The tests read and force this state through TestAccess (tests/support/TestAccess.h).
    friend struct TestAccess;

    // obj_Out (from the base) is the signal buffer: the persistent copy, or the call's view.
    DeviceMemory obj_SensorH{"obj_SensorH", kSource};
    SignalForm form;  // how the signals reach the kernels
    float PowerCorrection = 1.0f;
};

}  // namespace korvex
