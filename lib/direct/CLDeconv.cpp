// The deconvolution operation.
#include "CLDeconv.h"

#include "DeconvolutionArguments.h"
#include "Enqueue.h"
#include "MyGpu.h"
#include "SignalConditioning.h"
#include "SignalMatrixInput.h"

namespace korvex {

CLDeconv::CLDeconv(MyGpu* owner, int32_t channelCount)
    : CLKernel(owner, "deconv", 1), channels(channelCount) {
    obj_Out.Describe("obj_Out", kSource, "obj_pSigMat");
    dirty = true;
}

int CLDeconv::Deconvolve(const uint16_t* raw, float* out, int32_t raw_count, float power) {
    hostOut = out;
    outBytes = static_cast<size_t>(channels) * kColumnSamples * sizeof(float);
    PowerCorrection = PowerCorrectionOf(power);
    ConditionSignals(raw, raw_count, channels, out);
    const int result = Run();
    // The view of the caller's array ends with the call.
    if (form.viewsHost) obj_Out.Release();
    if (result != 0) {
        // The buffers are made only when the signal buffer is absent: a failure half-way must
        // not leave a signal buffer without its response buffer or arguments for every later call.
        // The new response buffer is empty, so the next run must upload sensorH again.
        Release();
        dirty = true;
        return 1;
    }
    dirty = false;
    return 0;
}

int CLDeconv::CreateDeviceObjects() {
    if (obj_SensorH.held()) return 0;
    if (form.Resolve(gpu, kSource) != 0) return 1;
    if (!form.viewsHost && obj_Out.CreateBuffer(gpu, CL_MEM_READ_WRITE, outBytes) != 0) return 1;
    if (CreateSensorResponse(gpu, obj_SensorH) != 0) return 1;
    if (SetWorkSize1D(*this, channels * kDeconvItemsPerChannel, kDeconvGroupSize) != 0) return 1;
    return SetArguments();
}

int CLDeconv::SetArguments() {
    return SetDeconvolutionArguments(*this, form.viewsHost ? nullptr : &obj_Out, "obj_pSigMat", obj_SensorH, channels,
                                     kSource);
}

int CLDeconv::WriteInputs() {
    if (SetPowerCorrection(*this, PowerCorrection, kSource) != 0) return 1;
    if (form.viewsHost) {
        // The conditioned columns are already in the caller's array: the kernel works on it in
        // place, and the blocking read into the same array only waits for it.
        if (obj_Out.CreateBufferOnHost(gpu, CL_MEM_READ_WRITE, outBytes, hostOut) != 0) return 1;
        if (SetKernelArg(*this, 0, obj_Out, "obj_pSigMat", __LINE__, kSource) != 0) return 1;
    } else if (CheckWrite(WriteBufferAsync(gpu, obj_Out.get(), outBytes, hostOut),
                          "Error: clEnqueueWriteBuffer (obj_pSigMat)\n", __LINE__, kSource) != 0) {
        return 1;
    }
    if (!dirty) return 0;
    return UploadSensorResponse(gpu, obj_SensorH, kSource);
}

int CLDeconv::Release() { return ReleaseAll({&obj_Out, &obj_SensorH}); }

}  // namespace korvex
