// Base of the operations that run several kernels; each owns one CLKernelBase per kernel.
#pragma once

#include <CL/cl.h>

#include <cstddef>

#include "DeviceMemory.h"

struct MyGpu;

class CLKernelManager {
public:
    explicit CLKernelManager(MyGpu* gpu);
    CLKernelManager(const CLKernelManager&) = delete;
    CLKernelManager& operator=(const CLKernelManager&) = delete;

    virtual int CreateDeviceObjects();
    virtual int WriteInputs();
    virtual int RunKernels();
    virtual int ReadOutput();

    // Described by the owning operation; what is left at destruction is released here.
    DeviceMemory obj_Out{"obj_Out", "korvexct_kernel"};
    void* hostOut = nullptr;
    size_t outBytes = 0;
    MyGpu* gpu;
    bool dirty = false;

protected:
    // Releases obj_Out if a subclass's Release left it.
    ~CLKernelManager();
};
