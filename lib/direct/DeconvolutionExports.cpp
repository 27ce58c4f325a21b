// Exports of the deconvolution and the raw-to-image pipeline: SetSensorSpectraAndChannels,
// Deconv, DeconvInterp2D, DeconvInterpRecon2D and DeconvInterpRecon3D.
#include <algorithm>

#include "ArgumentChecks.h"
#include "CLBackProjection.h"
#include "CLDIR.h"
#include "CLDeconv.h"
#include "CLDeconvInterp2D.h"
#include "ClStatus.h"
#include "DeconvolutionArguments.h"
#include "OperationSlot.h"
#include "ExportGuard.h"
#include "SignalConditioning.h"
#include "korvexctcl.h"

using namespace korvex;

namespace korvex {

namespace {

// The largest channel count "deconv" can index: its global size, 128 items per channel rounded
// up to whole groups, is int32.
constexpr int32_t kMaxDeconvolvedChannels =
    (INT32_MAX - (KX_DECONV_GROUP_SIZE - 1)) / KX_DECONV_ITEMS_PER_CHANNEL;

// The context's object for `channels`: an object bound to another channel count is replaced.
// Null when the new object's kernels could not be created (after the report).
template <class Operation>
Operation* ForChannels(MyGpu& gpu, Operation*& slot, int32_t channels) {
    if (slot != nullptr && slot->channels != channels) DestroyOperation(slot);
    return ObjectInSlot(slot, &gpu, channels);
}

// After new spectra: objects of another channel count are replaced, and all upload sensorH
// at their next run.  1 when a replacement could not be made (the slot is then empty, and the
// next call of its entry point creates the object afresh).
template <class Operation>
int Renew(MyGpu& gpu, Operation*& slot, int32_t channels) {
    if (slot == nullptr) return 0;
    Operation* op = ForChannels(gpu, slot, channels);
    if (op == nullptr) return 1;
    op->dirty = true;
    return 0;
}

bool CheckRecordings(const char* operation, const uint16_t* raw, const void* out, int32_t raw_count,
                     int32_t channels) {
    return CheckPointers(operation, {{raw, "the raw recordings"}, {out, "the output"}}) && CheckRawCount(raw_count) &&
           CheckCount(operation, "the channel count", channels, 1, kMaxDeconvolvedChannels);
}

template <class Operation>
int ReconstructFromRaw(const char* operation, Operation* MyGpu::*member, float* recon, const uint16_t* raw,
                       const float* sensor, const ReconParams* params) {
    return WithContext([&](MyGpu& gpu) {
        if (!CheckPointers(operation, {{params, "the parameter record"}})) return 1;
        const ReconParams& p = *params;
        if (!CheckStagedChannels(p.channels) || !CheckRecordings(operation, raw, recon, p.raw_count, p.channels) ||
            !CheckReconWindow(operation, p, p.c[0]) ||
            !CheckBackProjectionArguments(operation, recon, recon, sensor, p.n, 1, p.N))
            return 1;
        const ReconWindow window = ComputeReconWindow(p, p.c[0], p.power[0]);
        if (!CheckProduct(operation, "the resampled window (count x N)", {window.count, PaddedSensorCount(p.N)}))
            return 1;
        Operation* op = ForChannels(gpu, gpu.*member, p.channels);
        return op == nullptr ? 1 : op->Reconstruct(recon, raw, sensor, p);
    });
}

}  // namespace

}  // namespace korvex

extern "C" {

KORVEX_API int SetSensorSpectraAndChannels(const float* re, const float* im, int32_t length, int32_t channels) {
    return WithContext([&](MyGpu& gpu) {
        if (length != kSensorHBins)
            return Refuse("SetSensorSpectraAndChannels: the spectra must have %d bins (length = %d)", kSensorHBins,
                          length);
        if (!CheckPointers("SetSensorSpectraAndChannels", {{re, "re"}, {im, "im"}}) ||
            !CheckCount("SetSensorSpectraAndChannels", "the channel count", channels, 1, kMaxDeconvolvedChannels))
            return 1;
        std::copy(re, re + kSensorHBins, gpu.sensorH);
        std::copy(im, im + kSensorHBins, gpu.sensorH + kSensorHBins);
        // Every object is renewed even when one of them cannot be.
        int failed = Renew(gpu, gpu.deconv, channels);
        failed |= Renew(gpu, gpu.deconvInterp2D, channels);
        failed |= Renew(gpu, gpu.dir2D, channels);
        failed |= Renew(gpu, gpu.dir3D, channels);
        return failed;
    });
}

KORVEX_API int Deconv(const uint16_t* raw, float* out, int32_t raw_count, int32_t channels, float power) {
    return WithContext([&](MyGpu& gpu) {
        if (!CheckRecordings("Deconv", raw, out, raw_count, channels)) return 1;
        CLDeconv* op = ForChannels(gpu, gpu.deconv, channels);
        return op == nullptr ? 1 : op->Deconvolve(raw, out, raw_count, power);
    });
}

KORVEX_API int DeconvInterp2D(const uint16_t* raw, float* out, int32_t raw_count, int32_t channels, float power,
                              int32_t out_width, int32_t in_extra) {
    return WithContext([&](MyGpu& gpu) {
        if (!CheckStagedChannels(channels) || !CheckRecordings("DeconvInterp2D", raw, out, raw_count, channels) ||
            !CheckCount("DeconvInterp2D", "out_width", out_width, 1) ||
            !CheckProduct("DeconvInterp2D", "the output (out_width x channels)", {out_width, channels}))
            return 1;
        CLDeconvInterp2D* op = ForChannels(gpu, gpu.deconvInterp2D, channels);
        return op == nullptr ? 1 : op->DeconvolveAndResample(raw, out, raw_count, power, out_width, in_extra);
    });
}

KORVEX_API int DeconvInterpRecon2D(float* recon, const uint16_t* raw, const float* sensor,
                                   const ReconParams* params) {
    return ReconstructFromRaw("DeconvInterpRecon2D", &MyGpu::dir2D, recon, raw, sensor, params);
}

KORVEX_API int DeconvInterpRecon3D(float* recon, const uint16_t* raw, const float* sensor,
                                   const ReconParams* params) {
    return ReconstructFromRaw("DeconvInterpRecon3D", &MyGpu::dir3D, recon, raw, sensor, params);
}

}  // extern "C"
