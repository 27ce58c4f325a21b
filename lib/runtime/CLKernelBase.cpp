// Kernel records: creation by name from the context's program, release, work sizes and the
// argument helper shared by all operations.
#include "CLKernelBase.h"

#include <cstdint>
#include <string>

#include "ClStatus.h"
#include "MyGpu.h"

namespace korvex {

namespace {
constexpr const char* kSource = "korvexct_kernel";
constexpr const char* kUnsupported = "Unsupported: Device does not support requested number of work items.";

// A size rounded up to a multiple of l, in 64 bits; false after a line when a size is negative or
// the rounded one leaves the int range that the kernels index with: a negative count must never
// become a huge size_t work size.
bool RoundedWorkSize(int32_t g, int32_t l, size_t& rounded) {
    const int64_t global = (l == 0) ? 0 : g + ((l - static_cast<int64_t>(g) % l) % l);
    if (g < 0 || l < 0 || global > INT32_MAX) {
        Refuse("a work size of %d items in groups of %d is outside 0 ... %d", g, l, INT32_MAX);
        return false;
    }
    rounded = static_cast<size_t>(global);
    return true;
}

}  // namespace


// Needs gpu->program to be built already, because clCreateKernel looks the name up in it. A
// failure does not throw: kernel stays null, which the destructor skips.
CLKernelBase::CLKernelBase(MyGpu* owner, const char* name, uint32_t dims)
    : gpu(owner), kernelName(name), workDim(dims) {
    cl_int err = CL_SUCCESS;
    kernel = clCreateKernel(gpu->program, kernelName.c_str(), &err);
    if (err != CL_SUCCESS) {
        // The object stays usable as a record; its first use fails with its own report.
        ReportClError("Error: Creating Kernel from program. (clCreateKernel)", err, __LINE__, kSource);
        kernel = nullptr;
    }
}

CLKernelBase::~CLKernelBase() {
    obj_Out.ReleaseWith("Error: In clReleaseMemObject (obj_Out)", kSource, __LINE__);
    if (kernel != nullptr) {
        cl_int err = clReleaseKernel(kernel);
        if (err != CL_SUCCESS) ReportClError("Error: In clReleaseKernel (kernel)", err, __LINE__, kSource);
        kernel = nullptr;
    }
}

int SetWorkSize1D(CLKernelBase& record, int32_t g, int32_t l) {
    // The rounding of the signed 32-bit sizes, as they arrive from the callers.
    size_t global = 0;
    if (!RoundedWorkSize(g, l, global)) return 1;
    record.globalWorkSize[0] = global;
    record.globalWorkSize[1] = 1;
    record.globalWorkSize[2] = 1;
    record.localWorkSize[0] = static_cast<size_t>(l);
    record.localWorkSize[1] = 1;
    record.localWorkSize[2] = 1;
    const DeviceInfo& info = record.gpu->deviceInfo;
    if (static_cast<size_t>(l) > info.maxWorkGroupSize || static_cast<size_t>(l) > info.maxWorkItemSizes[0]) {
        PrintText(kUnsupported);
        return 1;
    }
    return 0;
}

int SetWorkSize2D(CLKernelBase& record, int32_t gx, int32_t gy, int32_t l) {
    if (!RoundedWorkSize(gx, l, record.globalWorkSize[0]) || !RoundedWorkSize(gy, l, record.globalWorkSize[1]))
        return 1;
    record.globalWorkSize[2] = 1;
    record.localWorkSize[0] = static_cast<size_t>(l);
    record.localWorkSize[1] = static_cast<size_t>(l);
    record.localWorkSize[2] = 1;
    const DeviceInfo& info = record.gpu->deviceInfo;
    const size_t items = static_cast<size_t>(l) * static_cast<size_t>(l);
    if (items > info.maxWorkGroupSize || items > info.maxWorkItemSizes[0] ||
        static_cast<size_t>(l) > info.maxWorkItemSizes[1]) {
        PrintText(kUnsupported);
        return 1;
    }
    return 0;
}

int SetKernelArg(const CLKernelBase& record, cl_uint index, size_t size, const void* value, const char* name,
                 int line, const char* sourceName) {
    // OpenCL copies the size bytes at value during this call, so the caller's variable may go out
    // of scope afterwards.
    cl_int err = clSetKernelArg(record.kernel, index, size, value);
    if (err != CL_SUCCESS) {
        const std::string message = std::string("Error: Setting kernel argument. (") + name + ")\n";
        ReportClError(message.c_str(), err, line, sourceName);
        return 1;
    }
    return 0;
}

}  // namespace korvex
