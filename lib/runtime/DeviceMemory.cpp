// Device objects of the operations.
#include "DeviceMemory.h"

#include <string>

#include "ClStatus.h"
#include "ImageFormat.h"
#include "MyGpu.h"

namespace korvex {

DeviceMemory::DeviceMemory(const char* name, const char* sourceName, const char* createName)
    : name_(name), source_(sourceName), createName_(createName != nullptr ? createName : name) {}

DeviceMemory::~DeviceMemory() { Release(__LINE__); }

void DeviceMemory::Describe(const char* name, const char* sourceName, const char* createName) {
    name_ = name;
    source_ = sourceName;
    createName_ = createName != nullptr ? createName : name;
}

int DeviceMemory::ReleaseWith(const char* message, const char* sourceName, int line) {
    if (object_ == nullptr) return 0;
    const cl_int err = clReleaseMemObject(object_);
    object_ = nullptr;
    if (err == CL_SUCCESS) return 0;
    ReportClError(message, err, line, sourceName);
    return 1;
}

int DeviceMemory::ReleaseUnreported() {
    if (object_ == nullptr) return 0;
    const cl_int err = clReleaseMemObject(object_);
    object_ = nullptr;
    return err == CL_SUCCESS ? 0 : 1;
}

int DeviceMemory::Release(int line) {
    if (object_ == nullptr) return 0;
    const std::string message = std::string("Error: In clReleaseMemObject (") + name_ + ")\n";
    return ReleaseWith(message.c_str(), source_, line);
}

int DeviceMemory::Created(cl_mem object, cl_int status, const char* kind, int line) {
    if (status == CL_SUCCESS) {
        object_ = object;
        return 0;
    }
    const std::string message = std::string(kind) + createName_ + ")\n";
    ReportClError(message.c_str(), status, line, source_);
    return 1;
}

int DeviceMemory::CreateBuffer(MyGpu* gpu, cl_mem_flags flags, size_t bytes, int line) {
    if (Release(line) != 0) return 1;
    cl_int err = CL_SUCCESS;
    cl_mem object = clCreateBuffer(gpu->context, flags, bytes, nullptr, &err);
    return Created(object, err, "Error: clCreateBuffer (", line);
}

int DeviceMemory::CreateBufferOnHost(MyGpu* gpu, cl_mem_flags flags, size_t bytes, void* host, int line) {
    if (Release(line) != 0) return 1;
    cl_int err = CL_SUCCESS;
    cl_mem object = clCreateBuffer(gpu->context, flags | CL_MEM_USE_HOST_PTR, bytes, host, &err);
    return Created(object, err, "Error: clCreateBuffer (", line);
}

int DeviceMemory::CreateImage(MyGpu* gpu, cl_mem_flags flags, size_t width, size_t height, int line) {
    return CreateImageOnHost(gpu, flags, width, height, nullptr, line);
}

int DeviceMemory::CreateImageOnHost(MyGpu* gpu, cl_mem_flags flags, size_t width, size_t height, void* host,
                                    int line) {
    if (Release(line) != 0) return 1;
    cl_int err = CL_SUCCESS;
    cl_mem object = CreateFloatImage2D(gpu, flags, width, height, &err, host);
    return Created(object, err, "clCreateImage failed. (", line);
}

void DeviceMemory::Adopt(cl_mem object) {
    Release(__LINE__);
    object_ = object;
}

int ReleaseAll(std::initializer_list<DeviceMemory*> objects, int line) {
    int failed = 0;
    for (DeviceMemory* object : objects) failed |= object->Release(line);
    return failed;
}

}  // namespace korvex
