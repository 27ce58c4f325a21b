// Argument setting of "deconv" and its response buffer.
#include "DeconvolutionArguments.h"

#include "CLKernelBase.h"
#include "Enqueue.h"
#include "MyGpu.h"

namespace korvex {

// Stops at the first argument that cannot be set. OpenCL keeps arguments between runs but does not
// retain the buffers, so `response` and any bound signal buffer must outlive the kernel's use of
// them.
int SetDeconvolutionArguments(const CLKernelBase& k, const DeviceMemory* signals, const char* signalName,
                              const DeviceMemory& response, cl_int channels, const char* source) {
    if (signals != nullptr && SetKernelArg(k, 0, *signals, signalName, __LINE__, source) != 0) return 1;
    if (SetKernelArg(k, 1, response, "obj_SensorH", __LINE__, source) != 0) return 1;
    return SetKernelArg(k, 3, sizeof(cl_int), &channels, "in_channels", __LINE__, source);
}

int SetPowerCorrection(const CLKernelBase& k, float powerCorrection, const char* source) {
    return SetKernelArg(k, 2, sizeof(cl_float), &powerCorrection, "PowerCorrection", __LINE__, source);
}

int CreateSensorResponse(MyGpu* gpu, DeviceMemory& response, int line) {
    return response.CreateBuffer(gpu, CL_MEM_READ_ONLY, kSensorResponseBytes, line);
}

int UploadSensorResponse(MyGpu* gpu, const DeviceMemory& response, const char* source, int line) {
    // Reads the context's own copy, which SetSensorSpectraAndChannels fills with the real parts
    // from index 0 and the imaginary parts from index 4096.
    return UploadSensorResponse(gpu, response, gpu->sensorH, source, line);
}

int UploadSensorResponse(MyGpu* gpu, const DeviceMemory& response, const float* sensorH, const char* source,
                         int line) {
    // The write is non-blocking, so all 8192 floats (32768 bytes) at `sensorH` must stay in place
    // and unchanged until it has completed.
    return CheckWrite(WriteBufferAsync(gpu, response.get(), kSensorResponseBytes, sensorH),
                      "Error: clEnqueueWriteBuffer (obj_SensorH)\n", line, source);
}

}  // namespace korvex
