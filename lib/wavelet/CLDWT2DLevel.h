// One level of the two-dimensional wavelet decomposition on the device, for Lanes interleaved
// images at once (pixel p of lane s at Lanes p + s): upload the column-major float image(s),
// filter the rows and then the columns of the result with a low-pass/high-pass pair, read back
// the level output record, four bands each Lanes wide.  Its device objects and bound arguments
// persist while the level size and the filter length stay the same.  The steps are those of
// WaveletLevelSteps.h; the single-lane level (CLDWT2D) and the eight-lane base (CLDWT2Dx) differ
// only in their lane count, the source name of their reports and the kernels they name.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CLKernelBase.h"
#include "CLKernelManager.h"
#include "WaveletLevelSteps.h"

namespace korvex {

struct MyGpu;

// The source name the reports of a level with `lanes` lanes carry.
constexpr const char* WaveletLevelSource(int32_t lanes) { return lanes == 1 ? "korvexct_DWT2" : "korvexct_DWT2x"; }

template <int32_t Lanes>
class CLDWT2DLevel : public CLKernelManager {
public:
    static constexpr const char* kSource = WaveletLevelSource(Lanes);
    static constexpr int32_t kLanes = Lanes;

    bool KernelsCreated() const { return rowKernel.kernel != nullptr && columnKernel.kernel != nullptr; }

    // Filters of the following levels: `taps` (1 ... 32) coefficients of each, kept as float
    // (low-pass, high-pass) pairs.  The device receives them at the next level when they differ
    // from those it holds.
    template <class T>
    void SetFilters(const T* lo, const T* hi, int32_t taps) {
        wavelet_level::StoreFilters(*this, lo, hi, taps);
    }

    // One level of the Lanes interleaved h x w images at `image` (Lanes h w floats, kept by the
    // caller until the call returns) into levelOutput: blocks 0 (approximation), 1, 2, 3
    // (horizontal, vertical, diagonal detail) of BandValues() floats each.  0, or 1 after a
    // report with nothing left queued.
    int RunLevel(const float* image, int32_t h, int32_t w);

    // RunLevel in its parts, for the benchmark's time split: BeginLevel sizes the level (and
    // releases device objects of another size), then CreateDeviceObjects, WriteInputs,
    // RunKernels, ReadOutput, and EndLevel after success.
    int BeginLevel(const float* image, int32_t h, int32_t w);
    void EndLevel() { dirty = false; }

    int32_t BandRows() const { return bandRows; }
    int32_t BandCols() const { return bandCols; }
    // Floats of one band, Lanes wide.
    size_t BandValues() const {
        return static_cast<size_t>(lanes) * static_cast<size_t>(bandRows) * static_cast<size_t>(bandCols);
    }
    const float* Block(int k) const { return levelOutput.data() + static_cast<size_t>(k) * BandValues(); }

    int CreateDeviceObjects() override;
    int WriteInputs() override;
    int RunKernels() override;
    int SetArguments() override;
    int Release() override;

    // obj_Out (from the base) receives the level output record, 4 x Lanes h' w' floats.
    const float* source = nullptr;
    std::vector<float> levelOutput;  // only grows: its storage is kept when a level is smaller
    DeviceMemory obj_Source{"obj_Source", kSource};
    DeviceMemory obj_Wavelet{"obj_Wavelet", kSource};
    DeviceMemory obj_Target{"obj_Target", kSource};  // the rows pass's result, Height rows of 2w' (Lanes wide)
    int32_t Height = 0;
    int32_t Width = 0;
    int32_t WaveletSize = 0;
    const int32_t lanes = kLanes;
    size_t sourceBytes = 0;
    CLKernelBase rowKernel;
    CLKernelBase columnKernel;
    cl_float2 filterPairs[kMaxWaveletTaps] = {};

    int32_t bandRows = 0;
    int32_t bandCols = 0;
    int32_t levelTaps = 0;       // WaveletSize of the previous level
    bool filtersPending = true;  // obj_Wavelet lacks the current pairs

protected:
    CLDWT2DLevel(MyGpu* gpu, const char* rowKernelName, const char* columnKernelName);
};

// Both widths are compiled once, in CLDWT2DLevel.cpp.
extern template class CLDWT2DLevel<1>;
extern template class CLDWT2DLevel<8>;

}  // namespace korvex
