// The back-projection kernel record of the multi-kernel operations.
#include "BackProjectionKernel.h"

#include "ClStatus.h"
#include "KernelArguments.h"
#include "MyGpu.h"

BackProjectionKernel::BackProjectionKernel(MyGpu* owner, int32_t coordinateRows)
    : CLKernelBase(owner, BackProjectionKernelName(BackProjectionForm::Gather, coordinateRows), 2),
      rows(coordinateRows) {}

int BackProjectionKernel::UseForm(BackProjectionForm wanted, const char* sourceName, bool& changed) {
    changed = false;
    if (wanted != form_ || kernel == nullptr) {
        const char* name = BackProjectionKernelName(wanted, rows);
        cl_int err = CL_SUCCESS;
        cl_kernel created = clCreateKernel(gpu->program, name, &err);
        if (err != CL_SUCCESS) {
            ReportClError("Error: Creating Kernel from program. (clCreateKernel)", err, __LINE__, sourceName);
            return 1;
        }
        // A failed release is reported; the new kernel is used all the same.
        if (kernel != nullptr && (err = clReleaseKernel(kernel)) != CL_SUCCESS)
            ReportClError("Error: In clReleaseKernel (kernel)", err, __LINE__, sourceName);
        kernel = created;
        kernelName = name;
        form_ = wanted;
        changed = true;
    }
    formKnown_ = true;
    return 0;
}

int BackProjectionKernel::Settle(const char* sourceName, bool& changed) {
    changed = false;
    if (formKnown_) return 0;
    BackProjectionForm wanted = BackProjectionForm::Gather;
    const cl_int err = ChooseBackProjectionForm(gpu->deviceInfo.device, wanted);
    if (err != CL_SUCCESS) {
        ReportClError("Error: clGetDeviceInfo (CL_DEVICE_TYPE)\n", err, __LINE__, sourceName);
        return 1;
    }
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
