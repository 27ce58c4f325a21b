// Defaults of the multi-kernel operation base: the operations a subclass does not provide fail.
#include "CLKernelManager.h"

#include "ClStatus.h"
#include "Enqueue.h"

CLKernelManager::CLKernelManager(MyGpu* owner) : gpu(owner) {}

CLKernelManager::~CLKernelManager() {
    if (obj_Out != nullptr) {
        cl_int err = clReleaseMemObject(obj_Out);
        if (err != CL_SUCCESS) ReportClError("Error: In clReleaseMemObject (obj_Out)", err, __LINE__, "korvexct_kernel");
        obj_Out = nullptr;
    }
}

int CLKernelManager::CreateDeviceObjects() { return 1; }
int CLKernelManager::WriteInputs() { return 1; }
int CLKernelManager::RunKernels() { return 1; }
int CLKernelManager::ReadOutput() { return ReadBufferBlocking(gpu, obj_Out, outBytes, hostOut); }
