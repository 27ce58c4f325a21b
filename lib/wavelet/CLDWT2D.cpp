// The device level of the wavelet decompositions.
#include "CLDWT2D.h"

#include <string>

#include "ClStatus.h"
#include "MyGpu.h"

CLDWT2D::CLDWT2D(MyGpu* owner)
    : CLKernelManager(owner),
      rowKernel(owner, "waveletX_dec2D_ROWS", 1),
      columnKernel(owner, "waveletX_dec2D_COLS", 1) {
    obj_Out.Describe("obj_Out", kSource);
    dirty = true;
}

int CLDWT2D::BeginLevel(const float* image, int32_t h, int32_t w) { return wavelet_level::Begin(*this, image, h, w); }

int CLDWT2D::RunLevel(const float* image, int32_t h, int32_t w) { return wavelet_level::Run(*this, image, h, w); }

int CreateLevelBuffer(MyGpu* gpu, DeviceMemory& object, cl_mem_flags flags, size_t bytes, const char* sourceName,
                      int line) {
    if (object.Release(line) != 0) return 1;
    cl_int err = CL_SUCCESS;
    cl_mem created = clCreateBuffer(gpu->context, flags, bytes, nullptr, &err);
    if (err != CL_SUCCESS) {
        const std::string message = std::string("clCreateImage failed. (") + object.name() + ")\n";
        ReportClError(message.c_str(), err, line, sourceName);
        return 1;
    }
    object.Adopt(created);
    return 0;
}

int CLDWT2D::CreateDeviceObjects() { return wavelet_level::CreateDeviceObjects(*this); }

int CLDWT2D::SetArguments() { return wavelet_level::SetArguments(*this); }

int CLDWT2D::WriteInputs() { return wavelet_level::WriteInputs(*this); }

int CLDWT2D::RunKernels() { return wavelet_level::RunKernels(*this); }

int CLDWT2D::Release() { return wavelet_level::Release(*this); }
