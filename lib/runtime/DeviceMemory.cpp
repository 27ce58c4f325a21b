// Device objects of the operations.
#include "DeviceMemory.h"

#include "ClStatus.h"
#include "ImageFormat.h"
#include "MyGpu.h"

// Wraps creation and release of OpenCL memory objects so that each failure is reported with the
// caller's own message and position and returned as 1. A failed creation leaves the handle null
// and a release nulls it too, so ReleaseDeviceObject can be called in either state without
// releasing anything twice.
int CreateDeviceBuffer(MyGpu* gpu, cl_mem_flags flags, size_t bytes, cl_mem& buffer, const char* message, int line,
                       const char* sourceName) {
    cl_int err = CL_SUCCESS;
    buffer = clCreateBuffer(gpu->context, flags, bytes, nullptr, &err);
    if (err != CL_SUCCESS) {
        buffer = nullptr;
        ReportClError(message, err, line, sourceName);
        return 1;
    }
    return 0;
}

int CreateDeviceImage(MyGpu* gpu, cl_mem_flags flags, size_t width, size_t height, cl_mem& image, const char* message,
                      int line, const char* sourceName) {
    cl_int err = CL_SUCCESS;
    image = CreateFloatImage2D(gpu, flags, width, height, &err);
    if (err != CL_SUCCESS) {
        image = nullptr;
        ReportClError(message, err, line, sourceName);
        return 1;
    }
    return 0;
}

int ReleaseDeviceObject(cl_mem& object, const char* message, int line, const char* sourceName) {
    if (object == nullptr) return 0;
    cl_int err = clReleaseMemObject(object);
    // Cleared before the status is examined, so a failed release is not attempted again through
    // the same handle.
    object = nullptr;
    if (err != CL_SUCCESS) {
        ReportClError(message, err, line, sourceName);
        return 1;
    }
    return 0;
}

int CheckWrite(cl_int status, const char* message, int line, const char* sourceName) {
    if (status == CL_SUCCESS) return 0;
    ReportClError(message, status, line, sourceName);
    return 1;
}
