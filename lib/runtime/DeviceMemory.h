// One device buffer or image owned by an operation.  The handle releases what it holds before
// every re-creation, on Release and at its destruction, so that no operation writes
// release-then-create chains by hand and no failure path leaks a device object.  Each failure is
// reported once, under the owner's source name, with the line of the caller's statement.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <initializer_list>

namespace korvex {

struct MyGpu;

class DeviceMemory {
public:
    // `name` is the object's name in release reports and, unless `createName` is given, in
    // creation reports too (a few objects are reported under their kernel-argument name there).
    DeviceMemory(const char* name, const char* sourceName, const char* createName = nullptr);
    ~DeviceMemory();
    DeviceMemory(const DeviceMemory&) = delete;
    DeviceMemory& operator=(const DeviceMemory&) = delete;

    cl_mem get() const { return object_; }
    // The address clSetKernelArg copies the handle from.
    const cl_mem* address() const { return &object_; }
    bool held() const { return object_ != nullptr; }
    const char* name() const { return name_; }

    // Names and source of the reports, for records whose owner is known only after their
    // construction (the output buffer of the kernel-object bases).
    void Describe(const char* name, const char* sourceName, const char* createName = nullptr);

    // Releases the object if held; "Error: In clReleaseMemObject (<name>)\n" on failure.  The
    // handle is empty afterwards either way: a failed release is not retried.
    int Release(int line = __builtin_LINE());
    int ReleaseWith(const char* message, const char* sourceName, int line);
    // Releases the object if held, without a report: for owners whose releases of some objects
    // report nothing.  1 when the release failed; the handle is empty afterwards either way.
    int ReleaseUnreported();

    // Release what is held, then create.  Reports "Error: clCreateBuffer (<name>)\n" or
    // "clCreateImage failed. (<name>)\n".  A failed release fails the creation.
    int CreateBuffer(MyGpu* gpu, cl_mem_flags flags, size_t bytes, int line = __builtin_LINE());
    // A buffer over host memory the caller keeps alive and unchanged (CL_MEM_USE_HOST_PTR).
    int CreateBufferOnHost(MyGpu* gpu, cl_mem_flags flags, size_t bytes, void* host, int line = __builtin_LINE());
    // A float image of the context's format (one float per pixel).
    int CreateImage(MyGpu* gpu, cl_mem_flags flags, size_t width, size_t height, int line = __builtin_LINE());
    // The same image over a host array of width x height floats, row by row, that the caller
    // keeps alive and unchanged (CL_MEM_USE_HOST_PTR); without one (nullptr), CreateImage.
    int CreateImageOnHost(MyGpu* gpu, cl_mem_flags flags, size_t width, size_t height, void* host,
                          int line = __builtin_LINE());

    // Takes ownership of an object made elsewhere (tests, and wrappers around the raw API).
    void Adopt(cl_mem object);

private:
    int Created(cl_mem object, cl_int status, const char* kind, int line);

    cl_mem object_ = nullptr;
    const char* name_;
    const char* source_;
    const char* createName_;
};

// Releases every object in the given order, carrying on past a failed release so that one
// failure leaks nothing else; each failure is reported.  1 when any release failed.
int ReleaseAll(std::initializer_list<DeviceMemory*> objects, int line = __builtin_LINE());

}  // namespace korvex
