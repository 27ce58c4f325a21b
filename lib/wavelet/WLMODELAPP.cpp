// The device application of a wavelet reconstruction model.
#include "WLMODELAPP.h"

#include <algorithm>

#include "ClStatus.h"
#include "Enqueue.h"
#include "ExportGuard.h"
#include "MyGpu.h"

namespace korvex {

namespace {

// OpenCL refuses buffers of zero bytes; an empty array (an Mi without values, a part without
// intermediate values) gets a small buffer that no work item reads.
constexpr size_t kEmptyBufferBytes = 16;

// The largest buffer the device allocates, or 0 after a report.
cl_ulong MaxAllocation(MyGpu* gpu) {
    cl_ulong bytes = 0;
    const cl_int err =
        clGetDeviceInfo(gpu->deviceInfo.device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof(bytes), &bytes, nullptr);
    if (err != CL_SUCCESS) {
        ReportClError("Error: Getting Device Info. (clGetDeviceInfo)\n", err, __LINE__, WLMODELAPP::kSource);
        return 0;
    }
    return bytes;
}

// A read-only buffer over `count` host values of `size` bytes, or a small unused one for none.
int CreateShared(MyGpu* gpu, DeviceMemory& object, const void* host, int64_t count, size_t size, int line) {
    const size_t bytes = static_cast<size_t>(count) * size;
    if (bytes == 0 || host == nullptr) return object.CreateBuffer(gpu, CL_MEM_READ_ONLY, kEmptyBufferBytes, line);
    // The kernels only read these buffers; the model data they point into stays unchanged.
    return object.CreateBufferOnHost(gpu, CL_MEM_READ_ONLY, bytes, const_cast<void*>(host), line);
}

}  // namespace

WLMODELAPP::WLMODELAPP(MyGpu* owner, int32_t laneCount)
    : CLKernelManager(owner), lanes(laneCount), accumulate(owner, "Accumulate8", 1) {
    obj_Out.Describe("obj_Out", kSource);
}

WLMODELAPP::~WLMODELAPP() {
    riKernels.clear();
    miKernels.clear();
    Release();
}

int32_t WLMODELAPP::IntermediateRows(int32_t part) const {
    return static_cast<int32_t>(data.MiRows.At(part)->rows());
}

int WLMODELAPP::Load(const std::string& path, const char* productKernel) {
    riKernels.clear();
    miKernels.clear();
    Release();
    fittingTree = -1;
    // The part slabs, lanes x pixel count x partCount floats, are the model's largest device
    // object: a file announcing more than one allocation holds is refused before its parts are
    // read, and so are the per-pixel row forms such a file would make the host build.
    const cl_ulong maxBytes = MaxAllocation(gpu);
    if (maxBytes == 0) return 1;
    const int64_t slabBytesPerPixel = static_cast<int64_t>(lanes) * static_cast<int64_t>(sizeof(float));
    if (data.ReadModel(path, static_cast<int64_t>(std::min<cl_ulong>(maxBytes, INT64_MAX) / slabBytesPerPixel)) != 0)
        return 1;
    for (int32_t i = 0; i < data.partCount; ++i) {
        miKernels.push_back(std::make_unique<CLKernelBase>(gpu, productKernel, 1));
        riKernels.push_back(std::make_unique<CLKernelBase>(gpu, productKernel, 1));
    }
    // Arguments bound to a kernel that does not exist would add a second report to the first.
    if (!KernelsCreated()) return 1;
    return CreateDeviceObjects();
}

bool WLMODELAPP::KernelsCreated() const {
    if (accumulate.kernel == nullptr) return false;
    for (const auto* kernels : {&miKernels, &riKernels})
        for (const std::unique_ptr<CLKernelBase>& k : *kernels)
            if (k->kernel == nullptr) return false;
    return true;
}

int WLMODELAPP::CreatePartBuffers(int32_t i) {
    PartBuffers& p = *parts[i];
    const WLSparseByRows& ri = *data.RiRows.At(i);
    const WLSparseByRows& mi = *data.MiRows.At(i);
    const WLIndexTable& riPtr = *data.RiPtr.At(i);
    const WLIndexTable& miPtr = *data.MiPtr.At(i);
    const WLIndexTable& miIdx = *data.MiIdx.At(i);
    const size_t intermediateBytes =
        static_cast<size_t>(lanes) * static_cast<size_t>(data.intermediateLength) * sizeof(float);
    if (CreateShared(gpu, p.obj_Ri, ri.valuePtr(), ri.nonZeros(), sizeof(float), __LINE__) != 0 ||
        CreateShared(gpu, p.obj_RiIdx, ri.innerIndexPtr(), ri.nonZeros(), sizeof(int32_t), __LINE__) != 0 ||
        CreateShared(gpu, p.obj_RiPtr, riPtr.data(), riPtr.size(), sizeof(int32_t), __LINE__) != 0 ||
        CreateShared(gpu, p.obj_Mi, mi.valuePtr(), mi.nonZeros(), sizeof(float), __LINE__) != 0 ||
        CreateShared(gpu, p.obj_MiIdx, miIdx.data(), miIdx.size(), sizeof(int32_t), __LINE__) != 0 ||
        CreateShared(gpu, p.obj_MiPtr, miPtr.data(), miPtr.size(), sizeof(int32_t), __LINE__) != 0)
        return 1;
    return p.obj_Z.CreateBuffer(gpu, CL_MEM_READ_WRITE, std::max(intermediateBytes, kEmptyBufferBytes));
}

int WLMODELAPP::CreateDeviceObjects() {
    if (ready) return 0;
    // A creation that failed part-way is started again from nothing, so that a later call meets
    // the same step (and its report) again rather than objects half made.
    Release();
    partCount = data.partCount;
    pixelCount = data.pixelCount;
    parts.clear();
    for (int32_t i = 0; i < partCount; ++i) {
        parts.push_back(std::make_unique<PartBuffers>());
        if (CreatePartBuffers(i) != 0) return 1;
    }
    const size_t lane = static_cast<size_t>(lanes) * sizeof(float);
    // A model without parts (or of side 0) asks for empty slabs, which the device refuses:
    // its load fails here, with the device's report.
    if (obj_X_vec.CreateBuffer(gpu, CL_MEM_READ_ONLY, lane * static_cast<size_t>(kMaxModelCoefficients)) != 0 ||
        obj_Y_vec.CreateBuffer(gpu, CL_MEM_READ_WRITE,
                               lane * static_cast<size_t>(pixelCount) * static_cast<size_t>(partCount)) != 0 ||
        obj_O_vec.CreateBuffer(gpu, CL_MEM_READ_WRITE, lane * static_cast<size_t>(pixelCount)) != 0)
        return 1;
    intermediateRows.resize(partCount);
    partIndex.resize(partCount);
    for (int32_t i = 0; i < partCount; ++i) {
        intermediateRows[i] = IntermediateRows(i);
        partIndex[i] = i;
        if (SetWorkSize1D(*miKernels[i], intermediateRows[i], kModelGroupSize) != 0 ||
            SetWorkSize1D(*riKernels[i], pixelCount, kModelGroupSize) != 0)
            return 1;
    }
    if (SetWorkSize1D(accumulate, pixelCount, kModelGroupSize) != 0 || SetArguments() != 0) return 1;
    ready = true;
    return 0;
}

int WLMODELAPP::SetArguments() {
    static const int32_t kFirstSlab = 0;
    for (int32_t i = 0; i < partCount; ++i) {
        const PartBuffers& p = *parts[i];
        const CLKernelBase& mi = *miKernels[i];
        const CLKernelBase& ri = *riKernels[i];
        if (SetKernelArg(mi, 0, p.obj_Mi, "obj_Mi", __LINE__, kSource) != 0 ||
            SetKernelArg(mi, 1, p.obj_MiIdx, "obj_PRIdx", __LINE__, kSource) != 0 ||
            SetKernelArg(mi, 2, p.obj_MiPtr, "obj_MiPtr", __LINE__, kSource) != 0 ||
            SetKernelArg(mi, 3, obj_X_vec, "obj_X_vec", __LINE__, kSource) != 0 ||
            SetKernelArg(mi, 4, p.obj_Z, "obj_Z", __LINE__, kSource) != 0 ||
            SetKernelArg(mi, 5, sizeof(int32_t), &intermediateRows[i], "cols", __LINE__, kSource) != 0 ||
            SetKernelArg(mi, 6, sizeof(int32_t), &kFirstSlab, "index", __LINE__, kSource) != 0 ||
            SetKernelArg(ri, 0, p.obj_Ri, "obj_Ri", __LINE__, kSource) != 0 ||
            SetKernelArg(ri, 1, p.obj_RiIdx, "obj_RiIdx", __LINE__, kSource) != 0 ||
            SetKernelArg(ri, 2, p.obj_RiPtr, "obj_RiPtr", __LINE__, kSource) != 0 ||
            SetKernelArg(ri, 3, p.obj_Z, "obj_Z", __LINE__, kSource) != 0 ||
            SetKernelArg(ri, 4, obj_Y_vec, "obj_Y_vec", __LINE__, kSource) != 0 ||
            SetKernelArg(ri, 5, sizeof(int32_t), &pixelCount, "rows", __LINE__, kSource) != 0 ||
            SetKernelArg(ri, 6, sizeof(int32_t), &partIndex[i], "index", __LINE__, kSource) != 0)
            return 1;
    }
    // "Accumulate8" learns the number of slabs from a fourth argument.
    if (SetKernelArg(accumulate, 0, obj_Y_vec, "obj_Y_vec", __LINE__, kSource) != 0 ||
        SetKernelArg(accumulate, 1, obj_O_vec, "obj_O_vec", __LINE__, kSource) != 0 ||
        SetKernelArg(accumulate, 2, sizeof(int32_t), &pixelCount, "rows", __LINE__, kSource) != 0 ||
        SetKernelArg(accumulate, 3, sizeof(int32_t), &partCount, "partCount", __LINE__, kSource) != 0)
        return 1;
    return 0;
}

int WLMODELAPP::Apply(const float* X, int64_t coefficients, float* out) {
    if (CreateDeviceObjects() != 0) return 1;
    if (Evaluate(X, coefficients, out) == 0) return 0;
    // The upload of X may still be queued, and the caller frees X as soon as this fails.
    FinishAfterFailure(*gpu);
    return 1;
}

int WLMODELAPP::Evaluate(const float* X, int64_t coefficients, float* out) {
    const ReportAs kernelFailure{"Error: clEnqueueKernel\n", kSource};
    const size_t xBytes = static_cast<size_t>(lanes) * static_cast<size_t>(coefficients) * sizeof(float);
    if (CheckWrite(WriteBufferAsync(gpu, obj_X_vec.get(), xBytes, X), "Error: clEnqueueWriteBuffer (obj_X_vec)\n",
                   __LINE__, kSource) != 0)
        return 1;
    for (int32_t i = 0; i < partCount; ++i) {
        // A part without intermediate values has no Mi-side rows to run (and a range of none
        // cannot be enqueued); its slab is still written, with zeros.
        if (intermediateRows[i] > 0 && EnqueueKernel(gpu, *miKernels[i], kernelFailure) != 0) return 1;
        if (EnqueueKernel(gpu, *riKernels[i], kernelFailure) != 0) return 1;
    }
    if (EnqueueKernel(gpu, accumulate, kernelFailure) != 0) return 1;
    const size_t outBytes = static_cast<size_t>(lanes) * static_cast<size_t>(pixelCount) * sizeof(float);
    return ReadBufferBlocking(gpu, obj_O_vec.get(), outBytes, out,
                              {"Error: clEnqueueReadBuffer (obj_O_vec)\n", kSource});
}

bool WLMODELAPP::Fits(int64_t coefficients, int32_t n, std::string& reason) {
    if (coefficients == fittingTree && n == data.n && data.loaded) return true;
    if (!data.FitsTree(coefficients, n, reason)) return false;
    fittingTree = coefficients;
    return true;
}

int WLMODELAPP::Release() {
    ready = false;
    // The parts' buffers are released without reports; the shared vectors report.
    for (const std::unique_ptr<PartBuffers>& p : parts)
        for (DeviceMemory* object :
             {&p->obj_Ri, &p->obj_RiIdx, &p->obj_RiPtr, &p->obj_Mi, &p->obj_MiIdx, &p->obj_MiPtr, &p->obj_Z})
            object->ReleaseUnreported();
    return ReleaseAll({&obj_X_vec, &obj_Y_vec, &obj_O_vec});
}

}  // namespace korvex
