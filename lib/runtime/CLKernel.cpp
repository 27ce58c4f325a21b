// The fixed run sequence of single-kernel operations.
#include "CLKernel.h"

#include "Enqueue.h"

namespace korvex {

int CLKernel::ReadOutput() { return ReadBufferBlocking(gpu, obj_Out.get(), outBytes, hostOut); }

int CLKernel::Run() {
    if (CreateDeviceObjects() != 0) return 1;
    if (WriteInputs() != 0) return 1;
    if (EnqueueKernel(gpu, kernel, workDim, globalWorkSize, localWorkSize) != 0) return 1;
    if (ReadOutput() != 0) return 1;
    return 0;
}

}  // namespace korvex
