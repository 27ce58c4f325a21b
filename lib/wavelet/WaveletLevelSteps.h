// The steps of one device level of the wavelet decomposition, the members of CLDWT2DLevel
// (CLDWT2DLevel.h), whose widths are the single-lane level (CLDWT2D) and the eight-lane level of
// the wavelet-model reconstruction (CLDWT2Dx).  A level differs only in its lane count
// (Level::kLanes interleaved slices, pixel p of lane s at kLanes p + s), the source name its
// reports carry (Level::kSource) and the kernels it names.  Every array of a level is kLanes times as wide; sizes, filter pairs, the
// reuse of device objects and the upload rules are the same.
#pragma once

#include <CL/cl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "CLKernelBase.h"
#include "ClStatus.h"
#include "DeviceMemory.h"
#include "Enqueue.h"
#include "ExportGuard.h"
#include "KernelConstants.h"
#include "WaveletSizes.h"

namespace korvex {

struct MyGpu;

constexpr int32_t kMaxWaveletTaps = KX_WAVELET_MAX_TAPS;
constexpr int32_t kWaveletGroupSize = KX_WAVELET_GROUP_SIZE;

// Creates `object` as a buffer of `bytes`, releasing what it held first; a failed creation is
// reported as "clCreateImage failed. (<name>)\n", the text of the decomposition levels' objects.
int CreateLevelBuffer(MyGpu* gpu, DeviceMemory& object, cl_mem_flags flags, size_t bytes, const char* sourceName,
                      int line = __builtin_LINE());

namespace wavelet_level {

// Keeps `taps` (1 ... 32) coefficients of each filter as float (low-pass, high-pass) pairs; the
// device receives them at the next level when they differ from those it holds.
template <class Level, class T>
void StoreFilters(Level& level, const T* lo, const T* hi, int32_t taps) {
    bool changed = taps != level.WaveletSize;
    for (int32_t i = 0; i < kMaxWaveletTaps; ++i) {
        const float l = i < taps ? static_cast<float>(lo[i]) : 0.0f;
        const float h = i < taps ? static_cast<float>(hi[i]) : 0.0f;
        changed = changed || l != level.filterPairs[i].s[0] || h != level.filterPairs[i].s[1];
        level.filterPairs[i].s[0] = l;
        level.filterPairs[i].s[1] = h;
    }
    level.WaveletSize = taps;
    level.filtersPending = level.filtersPending || changed;
}

// Sizes the level of the h x w image(s) at `image`; a level of another size or filter length
// releases the device objects of the previous one first.
template <class Level>
int Begin(Level& level, const float* image, int32_t h, int32_t w) {
    level.source = image;
    if (h != level.Height || w != level.Width || level.WaveletSize != level.levelTaps) level.dirty = true;
    level.Height = h;
    level.Width = w;
    level.levelTaps = level.WaveletSize;
    level.sourceBytes = static_cast<size_t>(Level::kLanes) * static_cast<size_t>(h) * static_cast<size_t>(w) *
                        sizeof(float);
    const LevelSize band = BandSize({h, w}, level.WaveletSize);
    level.bandRows = static_cast<int32_t>(band.rows);
    level.bandCols = static_cast<int32_t>(band.cols);
    level.levelOutput.resize(4 * level.BandValues());
    level.hostOut = level.levelOutput.data();
    level.outBytes = level.levelOutput.size() * sizeof(float);
    return level.dirty ? level.Release() : 0;
}

// The whole level; on failure the upload of the image may still be queued, and callers free
// their images (the bands of a tree, converted slices, a batch) as soon as a level fails.
template <class Level>
int Run(Level& level, const float* image, int32_t h, int32_t w) {
    if (level.BeginLevel(image, h, w) != 0 || level.Run() != 0) {
        FinishAfterFailure(*level.gpu);
        return 1;
    }
    level.EndLevel();
    return 0;
}

template <class Level>
int CreateDeviceObjects(Level& level) {
    if (level.obj_Out.held()) return 0;
    // The rows pass keeps every image row: Height x 2w' values per lane, which for a one-tap
    // filter and an odd height exceed the 4 h'w' of the level output.
    const size_t targetBytes =
        std::max(level.outBytes, static_cast<size_t>(Level::kLanes) * static_cast<size_t>(level.Height) * 2 *
                                     static_cast<size_t>(level.bandCols) * sizeof(float));
    MyGpu* gpu = level.gpu;
    if (level.obj_Wavelet.CreateBuffer(gpu, CL_MEM_READ_ONLY, sizeof(level.filterPairs)) != 0) return 1;
    if (CreateLevelBuffer(gpu, level.obj_Source, CL_MEM_READ_ONLY, level.sourceBytes, Level::kSource) != 0) return 1;
    if (CreateLevelBuffer(gpu, level.obj_Target, CL_MEM_READ_WRITE, targetBytes, Level::kSource) != 0) return 1;
    if (CreateLevelBuffer(gpu, level.obj_Out, CL_MEM_WRITE_ONLY, level.outBytes, Level::kSource) != 0) return 1;
    level.filtersPending = true;
    if (SetWorkSize1D(level.rowKernel, level.Height, kWaveletGroupSize) != 0) return 1;
    if (SetWorkSize1D(level.columnKernel, 2 * level.bandCols, kWaveletGroupSize) != 0) return 1;
    return level.SetArguments();
}

// Both kernels take (input, Height, Width, filter pairs, output, WaveletSize); the rows pass
// reads the source and writes the target, the columns pass reads the target and writes obj_Out.
template <class Level>
int SetArguments(Level& level) {
    const char* source = Level::kSource;
    for (CLKernelBase* kernel : {&level.rowKernel, &level.columnKernel}) {
        const bool rows = kernel == &level.rowKernel;
        const DeviceMemory& input = rows ? level.obj_Source : level.obj_Target;
        const DeviceMemory& output = rows ? level.obj_Target : level.obj_Out;
        if (SetKernelArg(*kernel, 0, input, input.name(), __LINE__, source) != 0 ||
            SetKernelArg(*kernel, 1, sizeof(int32_t), &level.Height, "Height", __LINE__, source) != 0 ||
            SetKernelArg(*kernel, 2, sizeof(int32_t), &level.Width, "Width", __LINE__, source) != 0 ||
            SetKernelArg(*kernel, 3, level.obj_Wavelet, "obj_Wavelet", __LINE__, source) != 0 ||
            SetKernelArg(*kernel, 4, output, output.name(), __LINE__, source) != 0 ||
            SetKernelArg(*kernel, 5, sizeof(int32_t), &level.WaveletSize, "WaveletSize", __LINE__, source) != 0)
            return 1;
    }
    return 0;
}

// The image always; the filter pairs only when the device lacks the current ones.
template <class Level>
int WriteInputs(Level& level) {
    MyGpu* gpu = level.gpu;
    if (CheckWrite(WriteBufferAsync(gpu, level.obj_Source.get(), level.sourceBytes, level.source),
                   "Error: clEnqueueWriteBuffer (obj_Source)\n", __LINE__, Level::kSource) != 0)
        return 1;
    if (!level.filtersPending) return 0;
    if (CheckWrite(WriteBufferAsync(gpu, level.obj_Wavelet.get(),
                                    sizeof(cl_float2) * static_cast<size_t>(level.WaveletSize), level.filterPairs),
                   "Error: clEnqueueWriteBuffer (obj_Wavelet)\n", __LINE__, Level::kSource) != 0)
        return 1;
    level.filtersPending = false;
    return 0;
}

template <class Level>
int RunKernels(Level& level) {
    if (EnqueueKernel(level.gpu, level.rowKernel) != 0) return 1;
    return EnqueueKernel(level.gpu, level.columnKernel);
}

template <class Level>
int Release(Level& level) {
    return ReleaseAll({&level.obj_Out, &level.obj_Wavelet, &level.obj_Source, &level.obj_Target});
}

}  // namespace wavelet_level

}  // namespace korvex
