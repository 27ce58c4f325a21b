// Resampling straight from the deconvolved columns ("interp2dColumns"), the raw-to-image
// pipeline's form for CPU devices: one kernel in place of the window copy, the copy into an
// image, "interp2d" and the copy out of it.  On a CPU device an image is plain memory and every
// command costs about a tenth of a millisecond of latency before it runs; the pipeline's chain
// of eight commands is mostly that latency.  The kernel writes the values "interp2d" writes to
// the bit (kernels/resampling.cl), so both forms give the same image.
#pragma once

#include <CL/cl.h>

#include <cstdint>

#include "ResamplingAndBackProjectionArguments.h"

namespace korvex {

class CLKernelBase;
class DeviceMemory;

// The window of every column the kernel resamples: first sample, length, channel count and the
// columns' pitch in floats.
cl_int4 ColumnWindow(int32_t origin, int32_t length, int32_t channels, int32_t pitch);

// Sets the arguments 0 (the resampled matrix), 1 (the columns; without them it is left for each
// call to bind, a view of the caller's staging), 2 Scale, 3 in_oMN and 4 the window, in that
// order; 1 after the first report.
int SetColumnResamplingArguments(const CLKernelBase& kernel, const DeviceMemory& output, const char* outputName,
                                 const DeviceMemory* columns, const char* columnsName,
                                 const InterpolationArguments& a, const cl_int4& window, const char* sourceName);

}  // namespace korvex
