// The run sequence of the multi-kernel operations, and the defaults of their base: the steps a
// subclass does not provide fail.
#include "CLKernelManager.h"

#include "ClStatus.h"
#include "Enqueue.h"

namespace korvex {

CLKernelManager::CLKernelManager(MyGpu* owner) : gpu(owner) {}

CLKernelManager::~CLKernelManager() {
    obj_Out.ReleaseWith("Error: In clReleaseMemObject (obj_Out)", "korvexct_kernel", __LINE__);
}

int CLKernelManager::Run() {
    if (CreateDeviceObjects() != 0) return 1;
    if (WriteInputs() != 0) return 1;
    if (RunKernels() != 0) return 1;
    if (ReadOutput() != 0) return 1;
    return 0;
}

int CLKernelManager::CreateDeviceObjects() { return 1; }
int CLKernelManager::WriteInputs() { return 1; }
int CLKernelManager::RunKernels() { return 1; }
int CLKernelManager::ReadOutput() { return ReadBufferBlocking(gpu, obj_Out.get(), outBytes, hostOut); }

}  // namespace korvex
