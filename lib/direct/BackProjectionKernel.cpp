// The back-projection kernel record of the multi-kernel operations.
#include "BackProjectionKernel.h"

#include "ClStatus.h"
#include "MyGpu.h"
#include "ResamplingAndBackProjectionArguments.h"

namespace korvex {

// Keeps one kernel object matched to the back-projection form its owner or its device asks for.
// The record starts with the Gather kernel; Settle asks the device until a form is known, and
// UseForm swaps the kernel when the wanted form differs. A swap discards the arguments set on the
// old kernel, so after `changed` comes back true the owner has to call SetWorkSizes and set the
// arguments again.
BackProjectionKernel::BackProjectionKernel(MyGpu* owner, int32_t coordinateRows)
    : CLKernelBase(owner, BackProjectionKernelName(BackProjectionForm::Gather, coordinateRows), 2),
      rows(coordinateRows) {}

int SwapBackProjectionKernel(CLKernelBase& k, BackProjectionForm wanted, int32_t rows, const char* sourceName) {
    const char* name = BackProjectionKernelName(wanted, rows);
    cl_int err = CL_SUCCESS;
    // Created before the old kernel is released, so that a failed creation leaves `k` with a
    // kernel and a name that still match.
    cl_kernel created = clCreateKernel(k.gpu->program, name, &err);
    if (err != CL_SUCCESS) {
        ReportClError("Error: Creating Kernel from program. (clCreateKernel)", err, __LINE__, sourceName);
        return 1;
    }
    // A failed release is reported; the new kernel is used all the same.
    if (k.kernel != nullptr && (err = clReleaseKernel(k.kernel)) != CL_SUCCESS)
        ReportClError("Error: In clReleaseKernel (kernel)", err, __LINE__, sourceName);
    k.kernel = created;
    k.kernelName = name;
    return 0;
}

int DeviceBackProjectionForm(MyGpu* gpu, BackProjectionForm& wanted, const char* sourceName) {
    wanted = BackProjectionForm::Gather;
    const cl_int err = ChooseBackProjectionForm(gpu->deviceInfo.device, wanted);
    if (err == CL_SUCCESS) return 0;
    ReportClError("Error: clGetDeviceInfo (CL_DEVICE_TYPE)\n", err, __LINE__, sourceName);
    return 1;
}

int BackProjectionKernel::UseForm(BackProjectionForm wanted, const char* sourceName, bool& changed) {
    changed = false;
    if (wanted != form_ || kernel == nullptr) {
        if (SwapBackProjectionKernel(*this, wanted, rows, sourceName) != 0) return 1;
        form_ = wanted;
        changed = true;
    }
    // A form chosen here counts as known, so a later Settle returns at once instead of replacing
    // it with the device's choice.
    formKnown_ = true;
    return 0;
}

int BackProjectionKernel::Settle(const char* sourceName, bool& changed) {
    changed = false;
    if (formKnown_) return 0;
    BackProjectionForm wanted = BackProjectionForm::Gather;
    if (DeviceBackProjectionForm(gpu, wanted, sourceName) != 0) return 1;
    if (wanted == form_ && kernel != nullptr) {
        formKnown_ = true;
        return 0;
    }
    return UseForm(wanted, sourceName, changed);
}

int BackProjectionKernel::SetWorkSizes(int32_t n) {
    if (SetWorkSize2D(*this, n, n, kTileSide) != 0) return 1;
    if (form_ == BackProjectionForm::Window) WindowWorkSizes(n, globalWorkSize, localWorkSize);
    return 0;
}

}  // namespace korvex
