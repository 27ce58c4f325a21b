// One level of the two-dimensional wavelet decomposition of eight slices at once: the slices are
// interleaved (pixel p of lane s at 8p + s), uploaded, filtered along their rows and then the
// columns of the result by the eight-lane kernels, and the level output record, four eight-lane
// bands, is read back.  Sizes, filters, the reuse of device objects and the upload rules are
// those of the single-lane level (CLDWT2D), with every array eight lanes wide: both run the steps
// of WaveletLevelSteps.h.  The kernels are named by the subclass.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CLKernelBase.h"
#include "CLKernelManager.h"
#include "WaveletLevelSteps.h"

class CLDWT2Dx : public CLKernelManager {
public:
    static constexpr const char* kSource = "korvexct_DWT2x";
    static constexpr int32_t kLanes = 8;

    bool KernelsCreated() const { return rowKernel.kernel != nullptr && columnKernel.kernel != nullptr; }

    // Filters of the following levels, as CLDWT2D keeps them: `taps` (1 ... 32) float pairs,
    // uploaded at the next level when they differ from those the device holds.
    template <class T>
    void SetFilters(const T* lo, const T* hi, int32_t taps) {
        wavelet_level::StoreFilters(*this, lo, hi, taps);
    }

    // One level of the eight interleaved h x w slices at `image` (8 h w floats, kept by the
    // caller until the call returns) into levelOutput: blocks 0 ... 3 of 8 BandRows() BandCols()
    // floats each.  0, or 1 after a report with nothing left queued.
    int RunLevel(const float* image, int32_t h, int32_t w);

    // RunLevel in its parts, for the benchmark's time split (as CLDWT2D's).
    int BeginLevel(const float* image, int32_t h, int32_t w);
    void EndLevel() { dirty = false; }

    int32_t BandRows() const { return bandRows; }
    int32_t BandCols() const { return bandCols; }
    // Floats of one eight-lane band.
    size_t BandValues() const {
        return static_cast<size_t>(lanes) * static_cast<size_t>(bandRows) * static_cast<size_t>(bandCols);
    }

    int CreateDeviceObjects() override;
    int WriteInputs() override;
    int RunKernels() override;
    virtual int SetArguments();
    virtual int Release();

    // obj_Out (from the base) receives the level output record, 4 x 8 h' w' floats.
    const float* source = nullptr;
    std::vector<float> levelOutput;  // only grows: its storage is kept when a level is smaller
    DeviceMemory obj_Source{"obj_Source", kSource};
    DeviceMemory obj_Wavelet{"obj_Wavelet", kSource};
    DeviceMemory obj_Target{"obj_Target", kSource};  // the rows pass's result, Height rows of 2w' float8
    int32_t Height = 0;
    int32_t Width = 0;
    int32_t WaveletSize = 0;
    const int32_t lanes = kLanes;
    CLKernelBase rowKernel;
    CLKernelBase columnKernel;
    cl_float2 filterPairs[kMaxWaveletTaps] = {};
    size_t sourceBytes = 0;

    int32_t bandRows = 0;
    int32_t bandCols = 0;
    int32_t levelTaps = 0;       // WaveletSize of the previous level
    bool filtersPending = true;  // obj_Wavelet lacks the current pairs

protected:
    CLDWT2Dx(MyGpu* gpu, const char* rowKernelName, const char* columnKernelName);
    ~CLDWT2Dx() = default;
};
