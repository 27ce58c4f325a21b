// The eight-lane device level of the wavelet-model reconstruction.
#include "CLDWT2Dx.h"

#include "MyGpu.h"

CLDWT2Dx::CLDWT2Dx(MyGpu* owner, const char* rowKernelName, const char* columnKernelName)
    : CLKernelManager(owner), rowKernel(owner, rowKernelName, 1), columnKernel(owner, columnKernelName, 1) {
    obj_Out.Describe("obj_Out", kSource);
    dirty = true;
}

int CLDWT2Dx::BeginLevel(const float* image, int32_t h, int32_t w) { return wavelet_level::Begin(*this, image, h, w); }

int CLDWT2Dx::RunLevel(const float* image, int32_t h, int32_t w) { return wavelet_level::Run(*this, image, h, w); }

int CLDWT2Dx::CreateDeviceObjects() { return wavelet_level::CreateDeviceObjects(*this); }

int CLDWT2Dx::SetArguments() { return wavelet_level::SetArguments(*this); }

int CLDWT2Dx::WriteInputs() { return wavelet_level::WriteInputs(*this); }

int CLDWT2Dx::RunKernels() { return wavelet_level::RunKernels(*this); }

int CLDWT2Dx::Release() { return wavelet_level::Release(*this); }
