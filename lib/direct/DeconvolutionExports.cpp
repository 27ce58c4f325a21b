// Exports of the deconvolution and the raw-to-image pipeline: SetSensorSpectraAndChannels,
// Deconv, DeconvInterp2D, DeconvInterpRecon2D and DeconvInterpRecon3D.
#include <algorithm>

#include "CLDIR.h"
#include "CLDeconv.h"
#include "CLDeconvInterp2D.h"
#include "ExportGuard.h"
#include "OperationLifetime.h"
#include "korvexctcl.h"

namespace {

// The context's object for `channels`: an object bound to another channel count is replaced.
template <class Operation>
Operation& ForChannels(MyGpu& gpu, Operation*& slot, int32_t channels) {
    // An object made for 128 channels cannot serve a request for 256, so it is destroyed here and
    // the next line makes a new one. Calls that alternate between two counts therefore rebuild
    // each time.
    if (slot != nullptr && slot->channels != channels) DestroyOperation(slot);
    if (slot == nullptr) slot = new Operation(&gpu, channels);
    return *slot;
}

// After new spectra: objects of another channel count are replaced, and all upload sensorH
// at their next run.
template <class Operation>
void Renew(MyGpu& gpu, Operation*& slot, int32_t channels) {
    // An operation that has not been used yet stays uncreated; its first export call makes it
    // through ForChannels.
    if (slot == nullptr) return;
    ForChannels(gpu, slot, channels).dirty = true;
}

}  // namespace

extern "C" {

KORVEX_API int SetSensorSpectraAndChannels(const float* re, const float* im, int32_t length, int32_t channels) {
    return WithContext([&](MyGpu& gpu) {
        // Tested before the copies, so a wrong length leaves the stored spectra and the operations
        // unchanged.
        if (length != kSensorHBins) return 1;
        // The two parts are stored as consecutive blocks, not interleaved: bin k has its real part
        // at k and its imaginary part at kSensorHBins + k.
        std::copy(re, re + kSensorHBins, gpu.sensorH);
        std::copy(im, im + kSensorHBins, gpu.sensorH + kSensorHBins);
        // The four operations share gpu.sensorH, so each one that exists has to be marked,
        // whichever export is called next.
        Renew(gpu, gpu.deconv, channels);
        Renew(gpu, gpu.deconvInterp2D, channels);
        Renew(gpu, gpu.dir2D, channels);
        Renew(gpu, gpu.dir3D, channels);
        return 0;
    });
}

KORVEX_API int Deconv(const uint16_t* raw, float* out, int32_t raw_count, int32_t channels, float power) {
    return WithContext([&](MyGpu& gpu) {
        return ForChannels(gpu, gpu.deconv, channels).Deconvolve(raw, out, raw_count, power);
    });
}

KORVEX_API int DeconvInterp2D(const uint16_t* raw, float* out, int32_t raw_count, int32_t channels, float power,
                              int32_t out_width, int32_t in_extra) {
    return WithContext([&](MyGpu& gpu) {
        return ForChannels(gpu, gpu.deconvInterp2D, channels)
            .DeconvolveAndResample(raw, out, raw_count, power, out_width, in_extra);
    });
}

KORVEX_API int DeconvInterpRecon2D(float* recon, const uint16_t* raw, const float* sensor,
                                   const ReconParams* params) {
    return WithContext([&](MyGpu& gpu) {
        // The channel count comes from params, which is dereferenced here and so must not be null.
        return ForChannels(gpu, gpu.dir2D, params->channels).Reconstruct(recon, raw, sensor, *params);
    });
}

KORVEX_API int DeconvInterpRecon3D(float* recon, const uint16_t* raw, const float* sensor,
                                   const ReconParams* params) {
    return WithContext([&](MyGpu& gpu) {
        // The 3D operation has its own slot, so switching between 2D and 3D calls does not discard
        // the other's object.
        return ForChannels(gpu, gpu.dir3D, params->channels).Reconstruct(recon, raw, sensor, *params);
    });
}

}  // extern "C"
