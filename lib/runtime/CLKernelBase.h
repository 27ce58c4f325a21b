// One kernel of the context's program with its work sizes and an output buffer: the first part
// of every single-kernel operation, and the per-kernel record of the multi-kernel ones.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "DeviceMemory.h"

namespace korvex {

struct MyGpu;

class CLKernelBase {
public:
    CLKernelBase(MyGpu* gpu, const char* kernelName, uint32_t workDim);
    ~CLKernelBase();
    CLKernelBase(const CLKernelBase&) = delete;
    CLKernelBase& operator=(const CLKernelBase&) = delete;

    // Described by the owning operation; what is left at destruction is released here.
    DeviceMemory obj_Out{"obj_Out", "korvexct_kernel"};
    void* hostOut = nullptr;
    size_t outBytes = 0;
    MyGpu* gpu;
    std::string kernelName;
    cl_kernel kernel = nullptr;
    size_t globalWorkSize[3] = {0, 0, 0};
    size_t localWorkSize[3] = {0, 0, 0};
    uint32_t workDim;
    bool dirty = false;
};

// Global size g rounded up to a multiple of l (0 when l is 0), local size l; fails with the
// "Unsupported" message when the device cannot run l work items in one group.
int SetWorkSize1D(CLKernelBase& record, int32_t globalSize, int32_t localSize);

// Two-dimensional form with square groups of side l: both global sizes rounded up to multiples
// of l.  The device must run l*l work items in a group and in its first dimension.
int SetWorkSize2D(CLKernelBase& record, int32_t globalX, int32_t globalY, int32_t localSide);

// Sets one kernel argument; on failure reports "Error: Setting kernel argument. (<name>)".
int SetKernelArg(const CLKernelBase& record, cl_uint index, size_t size, const void* value, const char* name,
                 int line, const char* sourceName);
// The same for a device object, bound by its handle.
inline int SetKernelArg(const CLKernelBase& record, cl_uint index, const DeviceMemory& object, const char* name,
                        int line, const char* sourceName) {
    return SetKernelArg(record, index, sizeof(cl_mem), object.address(), name, line, sourceName);
}

}  // namespace korvex
