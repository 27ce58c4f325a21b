// Exports of the wavelet decompositions and the time-to-wavelet transform: clDWT2, clWAVEDEC2,
// clWAVEDEC2m, clT2WL2 and clT2WL.  All share the context's one CLDWT2D.
#include <type_traits>
#include <vector>

#include "ArgumentChecks.h"
#include "CLDWT2D.h"
#include "ExportGuard.h"
#include "OperationSlot.h"
#include "TimeToWavelet.h"
#include "WaveletChecks.h"
#include "WaveletDecomposition.h"
#include "korvexctcl.h"

using namespace korvex;

namespace korvex {

namespace {

// The context's decomposition object, or null (after the one clCreateKernel report) when its
// kernels could not be created; the next call tries again.
CLDWT2D* Decomposer(MyGpu& gpu) { return ObjectInSlot(gpu.dwt2D, &gpu); }

// The common body of clWAVEDEC2 and clWAVEDEC2m. Every check comes before the device object is
// fetched and before C or S is written, so a refused call leaves both arrays untouched; a level
// that fails later can leave them partly filled. C must have room for L values and S for 2(N + 2).
template <class Coefficient, class Size, class Sample>
int Wavedec2(const char* name, Coefficient* C, Size* S, const Sample* X, int32_t Height, int32_t Width, int32_t N,
             const Sample* Lo_D, const Sample* Hi_D, int32_t WaveletSize) {
    return WithContext([&](MyGpu& gpu) {
        // N needs its own lower limit because CheckWaveletLevels lets a level count below 1 pass
        // as one level, whereas Decompose would then run no level and copy whatever the shared
        // object last held.
        if (!CheckCount(name, "N (levels)", N, 1) || !CheckPointers(name, {{C, "C"}, {S, "S"}, {X, "X"}}) ||
            !CheckWaveletFilters(name, Lo_D, Hi_D, WaveletSize) ||
            !CheckWaveletLevels(name, Height, Width, N, WaveletSize))
            return 1;
        const int64_t L = CheckedCoefficientCount(name, Height, Width, N, WaveletSize);
        if (L == 0) return 1;
        CLDWT2D* dwt = Decomposer(gpu);
        if (dwt == nullptr) return 1;
        // The object is shared by all the exports and may still hold another call's filters, so
        // they are set on every call, before the first level takes its sizes from the filter
        // length.
        dwt->SetFilters(Lo_D, Hi_D, WaveletSize);
        if constexpr (std::is_same<Sample, float>::value) {
            return Decompose(*dwt, C, S, X, Height, Width, N, L);
        } else {
            // The device level takes floats, so double samples are narrowed into a copy that lives
            // until Decompose returns; the double results therefore carry float precision only.
            // The size is multiplied as size_t to keep the product out of int arithmetic.
            const std::vector<float> image(X, X + static_cast<size_t>(Height) * static_cast<size_t>(Width));
            return Decompose(*dwt, C, S, image.data(), Height, Width, N, L);
        }
    });
}

// The common body of clT2WL2 and clT2WL, which differ only in the sample type; the filters are
// double in both. `depth` has no lower limit here, since a value below 1 counts as 1. A count of 0
// still has its filters and sizes checked.
template <class Sample>
int T2WL(const char* name, double* out, const Sample* src, int32_t count, int32_t Height, int32_t Width, int32_t depth,
         const double* Lo_D, const double* Hi_D, int32_t WaveletSize) {
    return WithContext([&](MyGpu& gpu) {
        // Without slices nothing is read or written, and empty arrays may come without storage.
        if (!CheckCount(name, "count", count, 0) || (count > 0 && !CheckPointers(name, {{out, "out"}, {src, "src"}})) ||
            !CheckWaveletFilters(name, Lo_D, Hi_D, WaveletSize) ||
            !CheckWaveletLevels(name, Height, Width, depth, WaveletSize))
            return 1;
        const int64_t L = CheckedCoefficientCount(name, Height, Width, depth, WaveletSize);
        // A count of 0 has already been reported, so the test stops there and adds no second
        // report. The tree check keeps the transform from taking L values out of a smaller tree.
        if (L == 0 || !CheckTreeHoldsRecord(name, Height, Width, depth, WaveletSize, L)) return 1;
        CLDWT2D* dwt = Decomposer(gpu);
        if (dwt == nullptr) return 1;
        dwt->SetFilters(Lo_D, Hi_D, WaveletSize);
        return TimeToWavelet(*dwt, out, src, count, Height, Width, depth, L);
    });
}

}  // namespace

}  // namespace korvex

extern "C" {

// Runs a single level, so no coefficient count is needed; the band size reaches the caller through
// `out`.
KORVEX_API int clDWT2(DWT2Bands* out, const float* X, int32_t Height, int32_t Width, const float* Lo_D,
                      const float* Hi_D, int32_t WaveletSize) {
    return WithContext([&](MyGpu& gpu) {
        // `out` is checked in a call of its own because the next call's argument list already
        // reads its band pointers.
        if (!CheckPointers("clDWT2", {{out, "out"}, {X, "X"}}) ||
            !CheckPointers(
                "clDWT2",
                {{out->band0, "band 0"}, {out->band1, "band 1"}, {out->band2, "band 2"}, {out->band3, "band 3"}}) ||
            !CheckWaveletFilters("clDWT2", Lo_D, Hi_D, WaveletSize) ||
            !CheckWaveletLevels("clDWT2", Height, Width, 1, WaveletSize))
            return 1;
        CLDWT2D* dwt = Decomposer(gpu);
        if (dwt == nullptr) return 1;
        dwt->SetFilters(Lo_D, Hi_D, WaveletSize);
        return DecomposeOneLevel(*dwt, *out, X, Height, Width);
    });
}

KORVEX_API int clWAVEDEC2(float* C, int32_t* S, const float* X, int32_t Height, int32_t Width, int32_t N,
                          const float* Lo_D, const float* Hi_D, int32_t WaveletSize) {
    return Wavedec2("clWAVEDEC2", C, S, X, Height, Width, N, Lo_D, Hi_D, WaveletSize);
}

KORVEX_API int clWAVEDEC2m(double* C, double* S, const double* X, int32_t Height, int32_t Width, int32_t N,
                           const double* Lo_D, const double* Hi_D, int32_t WaveletSize) {
    return Wavedec2("clWAVEDEC2m", C, S, X, Height, Width, N, Lo_D, Hi_D, WaveletSize);
}

// `out` receives `count` records of L doubles one after another: 10 slices with L = 420 need room
// for 4200.
KORVEX_API int clT2WL2(double* out, const float* src, int32_t count, int32_t Height, int32_t Width, int32_t depth,
                       const double* Lo_D, const double* Hi_D, int32_t WaveletSize) {
    return T2WL("clT2WL2", out, src, count, Height, Width, depth, Lo_D, Hi_D, WaveletSize);
}

KORVEX_API int clT2WL(double* out, const double* src, int32_t count, int32_t Height, int32_t Width, int32_t depth,
                      const double* Lo_D, const double* Hi_D, int32_t WaveletSize) {
    return T2WL("clT2WL", out, src, count, Height, Width, depth, Lo_D, Hi_D, WaveletSize);
}

}  // extern "C"
