// The back-projection kernel of an operation that runs several kernels (the raw-to-image pipeline,
// resampling with reconstruction): a kernel record that runs either form of BackProjectionForm.h,
// settled once for the object's life as the single back-projection object settles its own.  The
// gather form's kernel is created with the record; the owner settles the form when it first
// builds its device objects, and rebuilds them when the form changes.
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "BackProjectionForm.h"
#include "CLKernelBase.h"

namespace korvex {

// Replaces the kernel of `k` by the one of `wanted` for `rows` coordinate rows (the old one
// released; a failed release is reported and the new kernel used all the same).  1 after the
// clCreateKernel report, `k` unchanged.  Shared by this record and the single back-projection
// object, which is a kernel of its own.
int SwapBackProjectionKernel(CLKernelBase& k, BackProjectionForm wanted, int32_t rows, const char* sourceName);

// The form the device (or KORVEX_BACKPROJECTION) asks for; 1 after the report
// "Error: clGetDeviceInfo (CL_DEVICE_TYPE)".
int DeviceBackProjectionForm(MyGpu* gpu, BackProjectionForm& wanted, const char* sourceName);

class BackProjectionKernel : public CLKernelBase {
public:
    BackProjectionKernel(MyGpu* gpu, int32_t rows);

    // Runs `form` from now on: its kernel is created (and the other released) when it is not the
    // current one; `changed` tells the owner that its arguments and work sizes must be built
    // again.  1 after the clCreateKernel report, the current form kept.
    int UseForm(BackProjectionForm form, const char* sourceName, bool& changed);
    // The form of the device (or the variable) when it is not known yet; 1 after the report
    // "Error: clGetDeviceInfo (CL_DEVICE_TYPE)", and the next call asks again.
    int Settle(const char* sourceName, bool& changed);
    // The work sizes of the current form for an n x n image (the gather form's groups of
    // 16 x 16 items are asked of the device in both forms).
    int SetWorkSizes(int32_t n);

    BackProjectionForm Form() const { return form_; }
    bool FormKnown() const { return formKnown_; }
    const int32_t rows;

private:
    BackProjectionForm form_ = BackProjectionForm::Gather;
    bool formKnown_ = false;
};

}  // namespace korvex
