// Exports of the wavelet-model reconstruction: clSetFiltersS, clSetFiltersD, clWLLoadModel and
// clReconWL.  All share the context's one eight-lane level (CLDWT2D8) and the model it holds.
#include <memory>
#include <string>

#include "ArgumentChecks.h"
#include "CLDWT2D8.h"
#include "ClStatus.h"
#include "ExportGuard.h"
#include "OperationSlot.h"
#include "WaveletChecks.h"
#include "WaveletModelReconstruction.h"
#include "WaveletSizes.h"
#include "korvexctcl.h"

using namespace korvex;

namespace korvex {

namespace {

// The context's eight-lane level, or null (after the one clCreateKernel report) when its kernels
// could not be created; the next call tries again.
CLDWT2D8* EightLaneLevel(MyGpu& gpu) { return ObjectInSlot(gpu.dwt2D8, &gpu); }

template <class T>
int SetFilters(const char* name, const T* lo, const T* hi, int32_t taps) {
    return WithContext([&](MyGpu& gpu) {
        if (!CheckWaveletFilters(name, lo, hi, taps)) return 1;
        CLDWT2D8* level = EightLaneLevel(gpu);
        if (level == nullptr) return 1;
        level->SetFilters(lo, hi, taps);
        return 0;
    });
}

// The refusals of a reconstruction that the model allows, before any device work: the slices,
// the filters, the levels, and the tree against the coefficient buffer and the model's places.
// The tree's value count, or 0 after the refusal.
int64_t CheckedTree(CLDWT2D8& level, const float* out, const float* in, int32_t count, int32_t height, int32_t width,
                    int32_t depth, int32_t n) {
    constexpr const char* kName = "clReconWL";
    if (!CheckCount(kName, "count", count, 0) || (count > 0 && !CheckPointers(kName, {{out, "out"}, {in, "in"}})))
        return 0;
    const int32_t taps = level.WaveletSize;
    if (taps == 0) {
        Refuse("%s: no decomposition filters are set (clSetFiltersS or clSetFiltersD)", kName);
        return 0;
    }
    if (!CheckWaveletLevels(kName, height, width, depth, taps)) return 0;
    const int64_t tree = PacketTreeValues({height, width}, depth, taps);
    if (tree > kMaxModelCoefficients) {
        Refuse("%s: the packet tree of depth %d of a %d x %d slice holds %lld coefficients, more than the %lld per "
               "slice the coefficient buffer holds",
               kName, depth, height, width, static_cast<long long>(tree),
               static_cast<long long>(kMaxModelCoefficients));
        return 0;
    }
    std::string reason;
    if (!level.model->Fits(tree, n, reason)) {
        Refuse("%s: %s", kName, reason.c_str());
        return 0;
    }
    return tree;
}

}  // namespace

}  // namespace korvex

extern "C" {

KORVEX_API int clSetFiltersS(const float* Lo_D, const float* Hi_D, int32_t WaveletSize) {
    return SetFilters("clSetFiltersS", Lo_D, Hi_D, WaveletSize);
}

KORVEX_API int clSetFiltersD(const double* Lo_D, const double* Hi_D, int32_t WaveletSize) {
    return SetFilters("clSetFiltersD", Lo_D, Hi_D, WaveletSize);
}

KORVEX_API int clWLLoadModel(const char* path) {
    return WithContext([&](MyGpu& gpu) {
        if (!CheckPointers("clWLLoadModel", {{path, "path"}})) return 1;
        CLDWT2D8* level = EightLaneLevel(gpu);
        if (level == nullptr) return 1;
        level->DestroyModel();
        level->model = std::make_unique<WLMODELAPP8>(&gpu);
        const int result = level->model->KernelsCreated() ? level->model->LoadModel(path) : 1;
        // A model some of whose kernels could not be created (each has printed its report) is
        // not kept: reconstructions find no model until a later load succeeds.
        if (!level->model->KernelsCreated()) {
            level->DestroyModel();
            return 1;
        }
        return result;
    });
}

KORVEX_API int clReconWL(float* out, const float* in, int32_t count, int32_t Height, int32_t Width, int32_t depth,
                         int32_t n) {
    return WithContext([&](MyGpu& gpu) {
        // The filters come first (clSetFiltersS or clSetFiltersD make the eight-lane level), then
        // the model: each missing step is named.
        if (gpu.dwt2D8 == nullptr)
            return Refuse("clReconWL: no decomposition filters are set (clSetFiltersS or clSetFiltersD)");
        CLDWT2D8& level = *gpu.dwt2D8;
        if (level.model == nullptr || !level.model->data.loaded) {
            PrintLine("Error: ReconWL: WLR Model not loaded!");
            return 1;
        }
        if (level.model->data.n != n) {
            PrintLine("Error: ReconWL: WLR Model Reconstruction Size differs!");
            return 1;
        }
        const int64_t tree = CheckedTree(level, out, in, count, Height, Width, depth, n);
        if (tree == 0) return 1;
        return ReconstructWithModel(level, out, in, count, Height, Width, depth, n, tree);
    });
}

}  // extern "C"
