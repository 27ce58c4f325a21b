// Argument setting of "deconv".
#include "DeconvolutionArguments.h"

#include "CLKernelBase.h"

// Binds the arguments of the deconvolution kernel in two steps, so that the power correction can
// change between runs without setting the signals, response and channel count again; both
// functions pass failures on as a nonzero result.
int SetDeconvolutionArguments(const CLKernelBase& k, cl_mem signals, const char* signalName, cl_mem response,
                              cl_int channels, const char* source) {
    if (SetKernelArg(k, 0, sizeof(cl_mem), &signals, signalName, __LINE__, source) != 0) return 1;
    if (SetKernelArg(k, 1, sizeof(cl_mem), &response, "obj_SensorH", __LINE__, source) != 0) return 1;
    return SetKernelArg(k, 3, sizeof(cl_int), &channels, "in_channels", __LINE__, source);
}

int SetPowerCorrection(const CLKernelBase& k, float powerCorrection, const char* source) {
    return SetKernelArg(k, 2, sizeof(cl_float), &powerCorrection, "PowerCorrection", __LINE__, source);
}
