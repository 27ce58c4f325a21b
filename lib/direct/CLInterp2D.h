// Resampling of a two-dimensional float array (width x height, row-major: element (x, y) at
// y * width + x) to another size with the kernel "interp2d".  For a signal matrix the width is
// time and the height the sensor index.  Device images persist between calls of the same sizes;
// the input is read in place on devices that share host memory (SignalMatrixInput).
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "CLKernel.h"
#include "ResamplingAndBackProjectionArguments.h"
#include "SignalMatrixInput.h"

namespace korvex {

class CLInterp2D final : public CLKernel {
public:
    static constexpr const char* kSource = "korvexct_interp2d";

    explicit CLInterp2D(MyGpu* gpu);

    // One call of Interp2D.
    int Resample(float* out, const float* in, int32_t in_width, int32_t in_height, int32_t out_width,
                 int32_t out_height, int32_t in_extra);

    // The output is an image here: a blocking image read.
    int ReadOutput() override;
    int WriteInputs() override;
    int CreateDeviceObjects() override;
    int SetArguments() override;
    int Release() override;

private:
    // The tests read and force this state through TestAccess (tests/support/TestAccess.h).
    friend struct TestAccess;

    SignalMatrixInput signals{kSource};  // the input image, a view of the caller's array or a copy
    const float* input = nullptr;
    int32_t in_width = 0;
    int32_t in_height = 0;
    InterpolationArguments arguments = {{{1.0f, 1.0f}}, {{0, 0, 0, 0}}};
};

// The sizes of a resampling from in_width x in_height to out_width x out_height (positive, and
// within what the kernels index in int arithmetic); false after one line naming `operation`.
bool CheckResamplingSizes(const char* operation, int32_t in_width, int32_t in_height, int32_t out_width,
                          int32_t out_height);

}  // namespace korvex
