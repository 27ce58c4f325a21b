// The argument list of the "deconv" kernel, shared by the operations that run it.
#pragma once

#include <CL/cl.h>

class CLKernelBase;

// Arguments 0 (signals, named by signalName), 1 "obj_SensorH" and 3 "in_channels"; 1 after the
// first report.  Argument 2, PowerCorrection, is set by SetPowerCorrection on every call.
int SetDeconvolutionArguments(const CLKernelBase& kernel, cl_mem signals, const char* signalName, cl_mem response,
                              cl_int channels, const char* sourceName);
int SetPowerCorrection(const CLKernelBase& kernel, float powerCorrection, const char* sourceName);
