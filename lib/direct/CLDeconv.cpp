// The deconvolution operation.
#include "CLDeconv.h"

#include "DeconvolutionArguments.h"
#include "DeviceMemory.h"
#include "Enqueue.h"
#include "MyGpu.h"
#include "SignalConditioning.h"

namespace {
constexpr const char* kSource = "korvexct_deconv";
constexpr size_t kResponseBytes = 2 * kSensorHBins * sizeof(float);
}  // namespace

CLDeconv::CLDeconv(MyGpu* owner, int32_t channelCount) : CLKernel(owner, "deconv", 1), channels(channelCount) {
    dirty = true;
}

int CLDeconv::Deconvolve(const uint16_t* raw, float* out, int32_t raw_count, float power) {
    hostOut = out;
    outBytes = static_cast<size_t>(channels) * kColumnSamples * sizeof(float);
    PowerCorrection = PowerCorrectionOf(power);
    if (!CheckRawCount(raw_count)) return 1;
    ConditionSignals(raw, raw_count, channels, out);
    if (Run(0, 0, 0) != 0) {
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

int CLDeconv::CreateDeviceObjects(int, int, int) {
    if (obj_Out != nullptr) return 0;
    if (CreateDeviceBuffer(gpu, CL_MEM_READ_WRITE, outBytes, obj_Out, "Error: clCreateBuffer (obj_pSigMat)\n",
                           __LINE__, kSource) != 0)
        return 1;
    if (CreateDeviceBuffer(gpu, CL_MEM_READ_ONLY, kResponseBytes, obj_SensorH, "Error: clCreateBuffer (obj_SensorH)\n",
                           __LINE__, kSource) != 0)
        return 1;
    if (SetWorkSize1D(*this, channels * 128, 256) != 0) return 1;
    return SetArguments();
}

int CLDeconv::SetArguments() {
    return SetDeconvolutionArguments(*this, obj_Out, "obj_pSigMat", obj_SensorH, channels, kSource);
}

int CLDeconv::WriteInputs() {
    if (SetPowerCorrection(*this, PowerCorrection, kSource) != 0) return 1;
    if (CheckWrite(WriteBufferAsync(gpu, obj_Out, outBytes, hostOut), "Error: clEnqueueWriteBuffer (obj_pSigMat)\n",
                   __LINE__, kSource) != 0)
        return 1;
    if (!dirty) return 0;
    return CheckWrite(WriteBufferAsync(gpu, obj_SensorH, kResponseBytes, gpu->sensorH),
                      "Error: clEnqueueWriteBuffer (obj_SensorH)\n", __LINE__, kSource);
}

int CLDeconv::Release() {
    if (ReleaseDeviceObject(obj_Out, "Error: In clReleaseMemObject (obj_Out)\n", __LINE__, kSource) != 0) return 1;
    return ReleaseDeviceObject(obj_SensorH, "Error: In clReleaseMemObject (obj_SensorH)\n", __LINE__, kSource);
}
