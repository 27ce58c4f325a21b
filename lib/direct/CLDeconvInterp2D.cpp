// The deconvolution + resampling operation.
#include "CLDeconvInterp2D.h"

#include "DeconvolutionArguments.h"
#include "Enqueue.h"
#include "MyGpu.h"
#include "SignalConditioning.h"
#include "SignalMatrixInput.h"

namespace korvex {

// Conditions raw recordings into a host staging array, deconvolves them on the device and
// resamples each column to the requested output width. DeconvolveAndResample sets sizes and scale,
// then hands over to Run, which uses the overrides below: objects are created, inputs written,
// kernels queued and the image read back. The deconvolved buffer reaches the second kernel through
// a device-side copy into an image. The dirty flag ties these steps together: while it is set, the
// device objects are dropped and rebuilt and the sensor response is uploaded again.
CLDeconvInterp2D::CLDeconvInterp2D(MyGpu* owner, int32_t channelCount)
    : CLKernelManager(owner),
      channels(channelCount),
      staging(static_cast<size_t>(kColumnSamples) * kMaxStagedChannels),
      deconvolution(owner, "deconv", 1),
      interpolation(owner, "interp2d", 2) {
    obj_Out.Describe("obj_Out", kSource);
    dirty = true;
}

int CLDeconvInterp2D::DeconvolveAndResample(const uint16_t* raw, float* out, int32_t raw_count, float power,
                                            int32_t outWidth, int32_t extra) {
    hostOut = out;
    outBytes = static_cast<size_t>(outWidth) * channels * sizeof(float);
    PowerCorrection = PowerCorrectionOf(power);
    ConditionSignals(raw, raw_count, channels, staging.data());
    // Only the width and the extra value can change between calls, because the channel count is
    // fixed for the object's life. The raw count and the power affect data, not device objects, so
    // they don't force a rebuild.
    if (outWidth != resampling.in_oMN.s[0] || extra != resampling.in_oMN.s[3]) dirty = true;
    if (dirty) {
        resampling.in_oMN = {{outWidth, channels, 0, extra}};
        resampling.Scale = {{ResampleScale(kColumnSamples, outWidth), ResampleScale(channels, channels)}};
        Release();
    }
    const int result = Run();
    // The view lasts for one call only, whether the run succeeded or not: the next call conditions
    // new samples into staging on the host before it makes a new view.
    if (form.viewsHost) signals.Release();
    if (result != 0) return 1;
    dirty = false;
    return 0;
}

// For 256 channels this is 256 * 2048 * 4 = 2097152 bytes. The cast comes first so that the
// product is formed in size_t, not in int.
size_t CLDeconvInterp2D::SignalBytes() const { return static_cast<size_t>(channels) * kColumnSamples * sizeof(float); }

int CLDeconvInterp2D::CreateDeviceObjects() {
    // The output image is the last memory object made below, so finding it held means that the
    // others were made before it.
    if (obj_Out.held()) return 0;
    if (form.Resolve(gpu, kSource) != 0) return 1;
    if (!form.viewsHost && signals.CreateBuffer(gpu, CL_MEM_READ_WRITE, SignalBytes()) != 0) return 1;
    if (CreateSensorResponse(gpu, obj_SensorH) != 0) return 1;
    if (obj_pSigMat.CreateImage(gpu, CL_MEM_READ_ONLY, kColumnSamples, channels) != 0) return 1;
    if (obj_Out.CreateImage(gpu, CL_MEM_WRITE_ONLY, resampling.in_oMN.s[0], channels) != 0) return 1;
    if (SetWorkSize1D(deconvolution, channels * kDeconvItemsPerChannel, kDeconvGroupSize) != 0) return 1;
    if (SetWorkSize2D(interpolation, resampling.in_oMN.s[0], channels, kTileSide) != 0) return 1;
    return SetArguments();
}

// With a host view there is no signal buffer yet at this point, so null is passed and WriteInputs
// binds argument 0 once the view exists.
int CLDeconvInterp2D::SetArguments() {
    if (SetDeconvolutionArguments(deconvolution, form.viewsHost ? nullptr : &signals, "obj_pSigMat", obj_SensorH, channels,
                                  kSource) != 0)
        return 1;
    return SetInterpolationArguments(interpolation, obj_Out, "obj_Out", &obj_pSigMat, "obj_pSigMat", resampling,
                                     kSource);
}

int CLDeconvInterp2D::WriteInputs() {
    if (SetPowerCorrection(deconvolution, PowerCorrection, kSource) != 0) return 1;
    if (form.viewsHost) {
        // A view of the conditioned staging array for this call: deconvolved there in place.
        if (signals.CreateBufferOnHost(gpu, CL_MEM_READ_WRITE, SignalBytes(), staging.data()) != 0) return 1;
        if (SetKernelArg(deconvolution, 0, signals, "obj_pSigMat", __LINE__, kSource) != 0) return 1;
    } else if (CheckWrite(WriteBufferAsync(gpu, signals.get(), SignalBytes(), staging.data()),
                          "Error: clEnqueueWriteBuffer (obj_pSigMat)\n", __LINE__, kSource) != 0) {
        return 1;
    }
    // The response buffer outlives the call, so its contents are sent only after a rebuild, when
    // the buffer is new and empty.
    if (!dirty) return 0;
    return UploadSensorResponse(gpu, obj_SensorH, kSource);
}

int CLDeconvInterp2D::RunKernels() {
    if (EnqueueKernel(gpu, deconvolution) != 0) return 1;
    // The in-order queue places this copy between the two kernels; no wait is needed.
    const size_t origin[3] = {0, 0, 0};
    // The region is in pixels, one float each: a row is one channel's 2048 samples, and the depth
    // must be 1 for a two-dimensional image.
    const size_t region[3] = {static_cast<size_t>(kColumnSamples), static_cast<size_t>(channels), 1};
    if (CopyBufferToImage(gpu, signals.get(), obj_pSigMat.get(), origin, region) != 0) return 1;
    return EnqueueKernel(gpu, interpolation);
}

int CLDeconvInterp2D::ReadOutput() {
    return ReadImageBlocking(gpu, obj_Out.get(), resampling.in_oMN.s[0], channels, hostOut);
}

int CLDeconvInterp2D::Release() { return ReleaseAll({&obj_Out, &obj_SensorH, &signals, &obj_pSigMat}); }

}  // namespace korvex
