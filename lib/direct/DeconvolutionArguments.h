// The "deconv" kernel's argument list and the sensor response buffer it reads, shared by the
// operations that run it.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>

#include "DeviceMemory.h"
#include "KernelConstants.h"

namespace korvex {

class CLKernelBase;
struct MyGpu;

// The sensor response "obj_SensorH": 4096 real parts, then 4096 imaginary parts.
constexpr size_t kSensorResponseBytes = 2 * KX_SPECTRUM_BINS * sizeof(float);
// "deconv" runs 128 work items per channel in groups of 256 (two channels).
constexpr int32_t kDeconvItemsPerChannel = KX_DECONV_ITEMS_PER_CHANNEL;
constexpr int32_t kDeconvGroupSize = KX_DECONV_GROUP_SIZE;

// Arguments 0 (signals, named by signalName), 1 "obj_SensorH" and 3 "in_channels"; 1 after the
// first report.  Argument 2, PowerCorrection, is set by SetPowerCorrection on every call, and
// argument 0 by each call too when there is no persistent signal buffer (a view of host memory).
int SetDeconvolutionArguments(const CLKernelBase& kernel, const DeviceMemory* signals, const char* signalName,
                              const DeviceMemory& response, cl_int channels, const char* sourceName);
inline int SetDeconvolutionArguments(const CLKernelBase& kernel, const DeviceMemory& signals, const char* signalName,
                                     const DeviceMemory& response, cl_int channels, const char* sourceName) {
    return SetDeconvolutionArguments(kernel, &signals, signalName, response, channels, sourceName);
}
int SetPowerCorrection(const CLKernelBase& kernel, float powerCorrection, const char* sourceName);

// Creates the response buffer (read-only, 32768 bytes).
int CreateSensorResponse(MyGpu* gpu, DeviceMemory& response, int line = __builtin_LINE());
// Non-blocking upload of the context's sensorH; "Error: clEnqueueWriteBuffer (obj_SensorH)".
int UploadSensorResponse(MyGpu* gpu, const DeviceMemory& response, const char* sourceName,
                         int line = __builtin_LINE());
// The same from another host copy of the 8192 values.
int UploadSensorResponse(MyGpu* gpu, const DeviceMemory& response, const float* sensorH, const char* sourceName,
                         int line = __builtin_LINE());

}  // namespace korvex
