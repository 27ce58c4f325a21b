// Base of the operations that run several kernels; each owns one CLKernelBase per kernel.
#pragma once

#include <CL/cl.h>

#include <cstddef>

#include "DeviceMemory.h"

namespace korvex {

struct MyGpu;

class CLKernelManager {
public:
    explicit CLKernelManager(MyGpu* gpu);
    CLKernelManager(const CLKernelManager&) = delete;
    CLKernelManager& operator=(const CLKernelManager&) = delete;
    // Releases obj_Out if a subclass's Release left it.  Virtual, so that an object deleted
    // through any of its bases runs its own destructor (its kernels, its model, its buffers).
    virtual ~CLKernelManager();

    // CreateDeviceObjects, WriteInputs, RunKernels, ReadOutput in this order; 1 at the first
    // that fails (the later ones do not run), 0 when all succeed.
    int Run();

    virtual int CreateDeviceObjects();
    virtual int WriteInputs();
    virtual int RunKernels();
    virtual int ReadOutput();
    // Binds every kernel's arguments to the current device objects (the end of CreateDeviceObjects).
    virtual int SetArguments() = 0;
    // Releases the device objects the operation holds; a failed release is reported and the
    // others are still released.
    virtual int Release() = 0;

    // Described by the owning operation; what is left at destruction is released here.
    DeviceMemory obj_Out{"obj_Out", "korvexct_kernel"};
    void* hostOut = nullptr;
    size_t outBytes = 0;
    MyGpu* gpu;
    bool dirty = false;
};

}  // namespace korvex
