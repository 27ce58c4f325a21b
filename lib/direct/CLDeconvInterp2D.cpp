// The deconvolution + resampling operation.
#include "CLDeconvInterp2D.h"

#include "DeconvolutionArguments.h"
#include "DeviceMemory.h"
#include "Enqueue.h"
#include "KernelArguments.h"
#include "MyGpu.h"
#include "SignalConditioning.h"

namespace {
// Deconvolves conditioned recordings and resamples each column to a chosen length with two kernels
// joined by a device copy. DeconvolveAndResample fills staging, marks the object dirty when the
// output width or the extra parameter changes, and then creates objects, writes inputs, runs the
// kernels and reads the image, in that order. Nothing is rebuilt while both values repeat, so such
// a call costs only the signal upload, the kernels and the read.
constexpr const char* kSource = "korvexct_DeconvInterp2D";
constexpr size_t kResponseBytes = 2 * kSensorHBins * sizeof(float);
}  // namespace

CLDeconvInterp2D::CLDeconvInterp2D(MyGpu* owner, int32_t channelCount)
    : CLKernelManager(owner),
      staging(static_cast<size_t>(kColumnSamples) * kMaxStagedChannels),
      channels(channelCount),
      deconvolution(owner, "deconv", 1),
      interpolation(owner, "interp2d", 2) {
    // Makes the first call build the objects and upload the sensor response.
    dirty = true;
}

int CLDeconvInterp2D::DeconvolveAndResample(const uint16_t* raw, float* out, int32_t raw_count, float power,
                                            int32_t outWidth, int32_t extra) {
    hostOut = out;
    outBytes = static_cast<size_t>(outWidth) * channels * sizeof(float);
    PowerCorrection = PowerCorrectionOf(power);
    if (!CheckRawCount(raw_count)) return 1;
    // Must precede the conditioning: staging has a fixed size, whatever channel count the object
    // was made with.
    if (!CheckStagedChannels(channels)) return 1;
    ConditionSignals(raw, raw_count, channels, staging.data());
    // Only these two values can alter the objects or arguments, as channels is const and the
    // column length is a constant.
    if (outWidth != in_oMN.s[0] || extra != in_oMN.s[3]) dirty = true;
    if (dirty) {
        in_oMN = {{outWidth, channels, 0, extra}};
        inputSize = {{kColumnSamples, channels}};
        // The channel axis has equal input and output counts; only the column length changes.
        Scale = {{ResampleScale(kColumnSamples, outWidth), ResampleScale(channels, channels)}};
        Release();
    }
    if (CreateDeviceObjects() != 0 || WriteInputs() != 0 || RunKernels() != 0 || ReadOutput() != 0) return 1;
    dirty = false;
    return 0;
}

int CLDeconvInterp2D::CreateDeviceObjects() {
    // The output image is made after the other objects, so finding it means the set is there. If
    // work sizes or arguments then fail, dirty is still set and the next call releases everything
    // first.
    if (obj_Out != nullptr) return 0;
    const size_t signalBytes = static_cast<size_t>(channels) * kColumnSamples * sizeof(float);
    if (ReleaseDeviceObject(obj_MyBuffer, "Error: In clReleaseMemObject (obj_MyBuffer)\n", __LINE__, kSource) != 0)
        return 1;
    if (CreateDeviceBuffer(gpu, CL_MEM_READ_WRITE, signalBytes, obj_MyBuffer, "Error: clCreateBuffer (obj_MyBuffer)\n",
                           __LINE__, kSource) != 0)
        return 1;
    if (CreateDeviceBuffer(gpu, CL_MEM_READ_ONLY, kResponseBytes, obj_SensorH, "Error: clCreateBuffer (obj_SensorH)\n",
                           __LINE__, kSource) != 0)
        return 1;
    if (ReleaseDeviceObject(obj_pSigMat, "Error: In clReleaseMemObject (obj_pSigMat)\n", __LINE__, kSource) != 0)
        return 1;
    if (CreateDeviceImage(gpu, CL_MEM_READ_ONLY, kColumnSamples, channels, obj_pSigMat,
                          "clCreateImage failed. (obj_pSigMat)\n", __LINE__, kSource) != 0)
        return 1;
    if (ReleaseDeviceObject(obj_Out, "Error: In clReleaseMemObject (obj_Out)\n", __LINE__, kSource) != 0) return 1;
    // Write-only limits the kernel, not the host, which reads this image in ReadOutput.
    if (CreateDeviceImage(gpu, CL_MEM_WRITE_ONLY, in_oMN.s[0], channels, obj_Out, "clCreateImage failed. (obj_Out)\n",
                          __LINE__, kSource) != 0)
        return 1;
    if (SetWorkSize1D(deconvolution, channels * 128, 256) != 0) return 1;
    if (SetWorkSize2D(interpolation, in_oMN.s[0], channels, 16) != 0) return 1;
    return SetArguments();
}

// The deconvolution works on the buffer and the interpolation on the image filled from it, so a
// rebuild must bind both again.
int CLDeconvInterp2D::SetArguments() {
    if (SetDeconvolutionArguments(deconvolution, obj_MyBuffer, "obj_pSigMat", obj_SensorH, channels, kSource) != 0)
        return 1;
    return SetInterpolationArguments(interpolation, {obj_Out, "obj_Out", obj_pSigMat, "obj_pSigMat", Scale, in_oMN},
                                     kSource);
}

int CLDeconvInterp2D::WriteInputs() {
    // Set on each call, so a change of power needs no rebuild.
    if (SetPowerCorrection(deconvolution, PowerCorrection, kSource) != 0) return 1;
    const size_t signalBytes = static_cast<size_t>(channels) * kColumnSamples * sizeof(float);
    if (CheckWrite(WriteBufferAsync(gpu, obj_MyBuffer, signalBytes, staging.data()),
                   "Error: clEnqueueWriteBuffer (obj_pSigMat)\n", __LINE__, kSource) != 0)
        return 1;
    // The response stays in its buffer between calls and is sent only after a rebuild or when
    // dirty was set for a new response.
    if (!dirty) return 0;
    return CheckWrite(WriteBufferAsync(gpu, obj_SensorH, kResponseBytes, gpu->sensorH),
                      "Error: clEnqueueWriteBuffer (obj_SensorH)\n", __LINE__, kSource);
}

int CLDeconvInterp2D::RunKernels() {
    if (EnqueueKernel(gpu, deconvolution) != 0)
        return 1;
    // The in-order queue places this copy between the two kernels; no wait is needed.
    const size_t origin[3] = {0, 0, 0};
    // Counted in pixels: one float sample per pixel, one row per channel.
    const size_t region[3] = {static_cast<size_t>(kColumnSamples), static_cast<size_t>(channels), 1};
    if (CopyBufferToImage(gpu, obj_MyBuffer, obj_pSigMat, origin, region) != 0) return 1;
    return EnqueueKernel(gpu, interpolation);
}

// Blocks until the queued kernels are done. The caller's array must hold out_width x channels
// floats: 1000 samples of 256 channels need 256000.
int CLDeconvInterp2D::ReadOutput() { return ReadImageBlocking(gpu, obj_Out, in_oMN.s[0], channels, hostOut); }

// Releases the output image first, because CreateDeviceObjects returns early while it exists. A
// failure stops here and keeps the remaining objects.
int CLDeconvInterp2D::Release() {
    if (ReleaseDeviceObject(obj_Out, "Error: In clReleaseMemObject (obj_Out)\n", __LINE__, kSource) != 0) return 1;
    if (ReleaseDeviceObject(obj_SensorH, "Error: In clReleaseMemObject (obj_SensorH)\n", __LINE__, kSource) != 0)
        return 1;
    if (ReleaseDeviceObject(obj_MyBuffer, "Error: In clReleaseMemObject (obj_MyBuffer)\n", __LINE__, kSource) != 0)
        return 1;
    return ReleaseDeviceObject(obj_pSigMat, "Error: In clReleaseMemObject (obj_pSigMat)\n", __LINE__, kSource);
}
