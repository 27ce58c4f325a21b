// The caller's signal matrix as the kernels read it ("obj_pSigMat"): a buffer for the
// back-projection, an image for the resampling.  On a device that shares host memory
// (CL_DEVICE_HOST_UNIFIED_MEMORY) each call wraps the caller's array in a buffer or image over
// host memory (CL_MEM_USE_HOST_PTR) and releases it before returning, so that the matrix is never
// copied and no object outlives the call on the caller's memory.  Elsewhere the matrix is copied
// into a device object that persists with the sizes.
#pragma once

#include <CL/cl.h>

#include <cstddef>

#include "DeviceMemory.h"

namespace korvex {

class CLKernelBase;
struct MyGpu;

// True when the context's device reads host memory directly (false when it cannot say).
bool DeviceSharesHostMemory(const MyGpu& gpu);

// How an operation hands host arrays to its kernels: asked of the device when the operation
// first builds its device objects, so that a failed query is one report of a failed call.
struct SignalForm {
    bool known = false;
    bool viewsHost = false;  // a buffer over the host array for each call; else a device copy

    // Tests run either form on any device.
    void Force(bool view) {
        known = true;
        viewsHost = view;
    }
    // 0 once known; 1 after "Error: clGetDeviceInfo (CL_DEVICE_HOST_UNIFIED_MEMORY)".
    int Resolve(MyGpu* gpu, const char* sourceName, int line = __builtin_LINE());
};

class SignalMatrixInput {
public:
    explicit SignalMatrixInput(const char* sourceName);

    // Settles the form, then makes the persistent device buffer of the copying form (nothing
    // for the host view), with the other buffers of the geometry.
    // "Error: clCreateBuffer (obj_pSigMat)".
    int CreateBuffer(MyGpu* gpu, size_t bytes, int line = __builtin_LINE());
    // Whether the kernel argument can be bound when the geometry's buffers are made: only the
    // persistent buffer exists then; the host view is bound by each call.
    bool BoundWithGeometry() const { return !form.viewsHost; }

    // One call's matrix: the view over `host` bound as argument `index` of `kernel`, or the
    // non-blocking copy into the persistent buffer.  1 after one report.
    int Attach(MyGpu* gpu, const CLKernelBase& kernel, cl_uint index, const void* host, size_t bytes,
               int line = __builtin_LINE());

    // The same for a matrix read as a width x height float image (row by row, as the resampling
    // takes it): "clCreateImage failed. (obj_pSigMat)", "Error: clEnqueueWriteImage (obj_pSigMat)".
    int CreateImage(MyGpu* gpu, size_t width, size_t height, int line = __builtin_LINE());
    int AttachImage(MyGpu* gpu, const CLKernelBase& kernel, cl_uint index, const void* host, size_t width,
                    size_t height, int line = __builtin_LINE());
    // Drops the call's view (the queue keeps it alive until the commands that read it are
    // done); a failed release is reported but does not undo the call.
    void Detach(int line = __builtin_LINE());

    SignalForm form;
    DeviceMemory obj_pSigMat;

private:
    const char* sourceName_;
};

}  // namespace korvex
