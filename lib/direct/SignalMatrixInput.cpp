// The signal matrix of the back-projection: a host view or a device copy.
#include "SignalMatrixInput.h"

#include "CLKernelBase.h"
#include "ClStatus.h"
#include "Enqueue.h"
#include "MyGpu.h"

namespace korvex {

bool DeviceSharesHostMemory(const MyGpu& gpu) {
    cl_bool shared = CL_FALSE;
    // A device that cannot answer gets the copy, which is right everywhere.
    if (clGetDeviceInfo(gpu.deviceInfo.device, CL_DEVICE_HOST_UNIFIED_MEMORY, sizeof(shared), &shared, nullptr) !=
        CL_SUCCESS)
        return false;
    return shared == CL_TRUE;
}

int SignalForm::Resolve(MyGpu* gpu, const char* sourceName, int line) {
    if (known) return 0;
    cl_bool shared = CL_FALSE;
    const cl_int err =
        clGetDeviceInfo(gpu->deviceInfo.device, CL_DEVICE_HOST_UNIFIED_MEMORY, sizeof(shared), &shared, nullptr);
    if (err != CL_SUCCESS) {
        ReportClError("Error: clGetDeviceInfo (CL_DEVICE_HOST_UNIFIED_MEMORY)\n", err, line, sourceName);
        return 1;
    }
    Force(shared == CL_TRUE);
    return 0;
}

SignalMatrixInput::SignalMatrixInput(const char* sourceName)
    : obj_pSigMat("obj_pSigMat", sourceName), sourceName_(sourceName) {}

int SignalMatrixInput::CreateBuffer(MyGpu* gpu, size_t bytes, int line) {
    if (form.Resolve(gpu, sourceName_, line) != 0) return 1;
    if (form.viewsHost) return 0;
    return obj_pSigMat.CreateBuffer(gpu, CL_MEM_READ_ONLY, bytes, line);
}

int SignalMatrixInput::Attach(MyGpu* gpu, const CLKernelBase& kernel, cl_uint index, const void* host, size_t bytes,
                              int line) {
    if (!form.viewsHost)
        return CheckWrite(WriteBufferAsync(gpu, obj_pSigMat.get(), bytes, host),
                          "Error: clEnqueueWriteBuffer (obj_pSigMat)\n", line, sourceName_);
    // The kernels only read the matrix (the buffer is read-only for them), so the caller's const
    // array is never written.
    if (obj_pSigMat.CreateBufferOnHost(gpu, CL_MEM_READ_ONLY, bytes, const_cast<void*>(host), line) != 0) return 1;
    return SetKernelArg(kernel, index, obj_pSigMat, "obj_pSigMat", line, sourceName_);
}

int SignalMatrixInput::CreateImage(MyGpu* gpu, size_t width, size_t height, int line) {
    if (form.Resolve(gpu, sourceName_, line) != 0) return 1;
    if (form.viewsHost) return 0;
    return obj_pSigMat.CreateImage(gpu, CL_MEM_READ_ONLY, width, height, line);
}

int SignalMatrixInput::AttachImage(MyGpu* gpu, const CLKernelBase& kernel, cl_uint index, const void* host,
                                   size_t width, size_t height, int line) {
    if (!form.viewsHost)
        return CheckWrite(WriteImageAsync(gpu, obj_pSigMat.get(), width, height, host),
                          "Error: clEnqueueWriteImage (obj_pSigMat)\n", line, sourceName_);
    // Read-only for the kernels, as the buffer view above.
    if (obj_pSigMat.CreateImageOnHost(gpu, CL_MEM_READ_ONLY, width, height, const_cast<void*>(host), line) != 0)
        return 1;
    return SetKernelArg(kernel, index, obj_pSigMat, "obj_pSigMat", line, sourceName_);
}

void SignalMatrixInput::Detach(int line) {
    if (form.viewsHost) obj_pSigMat.Release(line);
}

}  // namespace korvex
