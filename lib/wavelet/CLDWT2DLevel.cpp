// The device level of the wavelet decompositions, in its single-lane and eight-lane widths.
#include "CLDWT2DLevel.h"

#include <string>

#include "ClStatus.h"
#include "MyGpu.h"

namespace korvex {

// obj_Out is a member of the base class, so it cannot get its name in an initializer list as the
// other buffers do. The dirty flag stays set until EndLevel clears it after a successful level.
template <int32_t Lanes>
CLDWT2DLevel<Lanes>::CLDWT2DLevel(MyGpu* owner, const char* rowKernelName, const char* columnKernelName)
    : CLKernelManager(owner), rowKernel(owner, rowKernelName, 1), columnKernel(owner, columnKernelName, 1) {
    obj_Out.Describe("obj_Out", kSource);
    dirty = true;
}

template <int32_t Lanes>
int CLDWT2DLevel<Lanes>::BeginLevel(const float* image, int32_t h, int32_t w) {
    return wavelet_level::Begin(*this, image, h, w);
}

template <int32_t Lanes>
int CLDWT2DLevel<Lanes>::RunLevel(const float* image, int32_t h, int32_t w) {
    return wavelet_level::Run(*this, image, h, w);
}

template <int32_t Lanes>
int CLDWT2DLevel<Lanes>::CreateDeviceObjects() {
    return wavelet_level::CreateDeviceObjects(*this);
}

template <int32_t Lanes>
int CLDWT2DLevel<Lanes>::SetArguments() {
    return wavelet_level::SetArguments(*this);
}

template <int32_t Lanes>
int CLDWT2DLevel<Lanes>::WriteInputs() {
    return wavelet_level::WriteInputs(*this);
}

template <int32_t Lanes>
int CLDWT2DLevel<Lanes>::RunKernels() {
    return wavelet_level::RunKernels(*this);
}

template <int32_t Lanes>
int CLDWT2DLevel<Lanes>::Release() {
    return wavelet_level::Release(*this);
}

// The header declares both widths extern, and the member bodies are visible only here, so another
// lane count would fail to link without its own line.
template class CLDWT2DLevel<1>;
template class CLDWT2DLevel<8>;

// Replaces the buffer held by object: the old one is released first, and a failed release returns
// 1 before anything is created.
int CreateLevelBuffer(MyGpu* gpu, DeviceMemory& object, cl_mem_flags flags, size_t bytes, const char* sourceName,
                      int line) {
    if (object.Release(line) != 0) return 1;
    cl_int err = CL_SUCCESS;
    // The host pointer is null, so flags must not ask to use or copy host memory; OpenCL refuses
    // that combination.
    cl_mem created = clCreateBuffer(gpu->context, flags, bytes, nullptr, &err);
    if (err != CL_SUCCESS) {
        const std::string message = std::string("clCreateImage failed. (") + object.name() + ")\n";
        ReportClError(message.c_str(), err, line, sourceName);
        return 1;
    }
    object.Adopt(created);
    return 0;
}

}  // namespace korvex
