// The eight-lane device level of the wavelet-model reconstruction.
#include "CLDWT2Dx.h"

#include <algorithm>

#include "Enqueue.h"
#include "ExportGuard.h"
#include "MyGpu.h"
#include "WaveletSizes.h"

CLDWT2Dx::CLDWT2Dx(MyGpu* owner, const char* rowKernelName, const char* columnKernelName)
    : CLKernelManager(owner), rowKernel(owner, rowKernelName, 1), columnKernel(owner, columnKernelName, 1) {
    obj_Out.Describe("obj_Out", kSource);
    dirty = true;
}

int CLDWT2Dx::BeginLevel(const float* image, int32_t h, int32_t w) {
    source = image;
    if (h != Height || w != Width || WaveletSize != levelTaps) dirty = true;
    Height = h;
    Width = w;
    levelTaps = WaveletSize;
    sourceBytes = static_cast<size_t>(lanes) * static_cast<size_t>(h) * static_cast<size_t>(w) * sizeof(float);
    const LevelSize band = BandSize({h, w}, WaveletSize);
    bandRows = static_cast<int32_t>(band.rows);
    bandCols = static_cast<int32_t>(band.cols);
    levelOutput.resize(4 * BandValues());
    hostOut = levelOutput.data();
    outBytes = levelOutput.size() * sizeof(float);
    return dirty ? Release() : 0;
}

int CLDWT2Dx::RunLevel(const float* image, int32_t h, int32_t w) {
    if (BeginLevel(image, h, w) != 0 || CreateDeviceObjects() != 0 || WriteInputs() != 0 || RunKernels() != 0 ||
        ReadOutput() != 0) {
        // The upload of the batch may still be queued, and the caller's batch may go with the call.
        FinishAfterFailure(*gpu);
        return 1;
    }
    EndLevel();
    return 0;
}

int CLDWT2Dx::CreateDeviceObjects() {
    if (obj_Out.held()) return 0;
    // The rows pass keeps every row: 8 x Height x 2w' floats, which for a one-tap filter and an
    // odd height exceed the 4 x 8 h'w' of the level output.
    const size_t targetBytes = std::max(outBytes, static_cast<size_t>(lanes) * static_cast<size_t>(Height) * 2 *
                                                      static_cast<size_t>(bandCols) * sizeof(float));
    if (obj_Wavelet.CreateBuffer(gpu, CL_MEM_READ_ONLY, sizeof(filterPairs)) != 0) return 1;
    if (CreateLevelBuffer(gpu, obj_Source, CL_MEM_READ_ONLY, sourceBytes, kSource) != 0) return 1;
    if (CreateLevelBuffer(gpu, obj_Target, CL_MEM_READ_WRITE, targetBytes, kSource) != 0) return 1;
    if (CreateLevelBuffer(gpu, obj_Out, CL_MEM_WRITE_ONLY, outBytes, kSource) != 0) return 1;
    filtersPending = true;
    if (SetWorkSize1D(rowKernel, Height, kWaveletGroupSize) != 0) return 1;
    if (SetWorkSize1D(columnKernel, 2 * bandCols, kWaveletGroupSize) != 0) return 1;
    return SetArguments();
}

int CLDWT2Dx::SetArguments() {
    for (CLKernelBase* kernel : {&rowKernel, &columnKernel}) {
        const bool rows = kernel == &rowKernel;
        const DeviceMemory& input = rows ? obj_Source : obj_Target;
        const DeviceMemory& output = rows ? obj_Target : obj_Out;
        if (SetKernelArg(*kernel, 0, input, input.name(), __LINE__, kSource) != 0 ||
            SetKernelArg(*kernel, 1, sizeof(int32_t), &Height, "Height", __LINE__, kSource) != 0 ||
            SetKernelArg(*kernel, 2, sizeof(int32_t), &Width, "Width", __LINE__, kSource) != 0 ||
            SetKernelArg(*kernel, 3, obj_Wavelet, "obj_Wavelet", __LINE__, kSource) != 0 ||
            SetKernelArg(*kernel, 4, output, output.name(), __LINE__, kSource) != 0 ||
            SetKernelArg(*kernel, 5, sizeof(int32_t), &WaveletSize, "WaveletSize", __LINE__, kSource) != 0)
            return 1;
    }
    return 0;
}

int CLDWT2Dx::WriteInputs() {
    if (CheckWrite(WriteBufferAsync(gpu, obj_Source.get(), sourceBytes, source),
                   "Error: clEnqueueWriteBuffer (obj_Source)\n", __LINE__, kSource) != 0)
        return 1;
    if (!filtersPending) return 0;
    if (CheckWrite(
            WriteBufferAsync(gpu, obj_Wavelet.get(), sizeof(cl_float2) * static_cast<size_t>(WaveletSize), filterPairs),
            "Error: clEnqueueWriteBuffer (obj_Wavelet)\n", __LINE__, kSource) != 0)
        return 1;
    filtersPending = false;
    return 0;
}

int CLDWT2Dx::RunKernels() {
    if (EnqueueKernel(gpu, rowKernel) != 0) return 1;
    return EnqueueKernel(gpu, columnKernel);
}

int CLDWT2Dx::Release() { return ReleaseAll({&obj_Out, &obj_Wavelet, &obj_Source, &obj_Target}); }
