// The back-projection set-up: the deconvolution spectrum (the band-limiting filters, and the
// regularised inverse of the sensor's own response when its impulse response is given) and
// the sensor positions.  The sensor's response is computed on the device ("SensorResponse").
#pragma once

#include <CL/cl.h>

#include <vector>

#include "CLKernel.h"
#include "korvexctcl.h"

namespace korvex {

class CLBPSetup final : public CLKernel {
public:
    static constexpr const char* kSource = "korvexct_backprojectionsetup";

    explicit CLBPSetup(MyGpu* gpu);

    // One call of BackProjectionSetup.
    int Setup(float* positions, float* spectrum_re, float* spectrum_im, const BPSetupParams& params);

    // The response of the prepared impulse in `buffer` (8192 floats, also the result).
    int SensorResponse(float* buffer);

    int WriteInputs() override;
    int CreateDeviceObjects() override;
    int SetArguments() override;
    // The buffer lives as long as the object; nothing to release between calls.
    int Release() override { return 0; }
};

// The sample of a 2030-sample impulse response that is its time origin, lag 0: its peak, the
// sample of largest magnitude (the middle of several of that magnitude), so that deconvolving
// by the response leaves a signal's peaks where they are.  Sample 1015, the centre, for a
// response without a sample above zero.
int ImpulseTimeOrigin(const double* impulse);

// The first 2030 entries of the "SensorResponse" input: the response placed by lag about its
// time origin, lags 0 .. 1014 first, then lags -1015 .. -1; samples beyond those lags are 0.
void PlaceImpulseByLag(const double* impulse, float* buffer);

// The spectrum of the set-up into re/im (4096 each); 1 on failure.
int ComputeSetupSpectrum(CLBPSetup& op, float* spectrum_re, float* spectrum_im, const BPSetupParams& params);

// The sensor positions (three rows of L values) from a radius and angles or explicit coordinates.
void ComputeSensorPositions(float* positions, const BPSetupParams& params);
// L, the number of positions ComputeSensorPositions writes for a record that CheckSetupRecord accepts.
int32_t SensorPositionCount(const BPSetupParams& params);

// Whether the record describes positions that can be computed without reading outside the
// caller's radius and angle arrays, and an impulse of the one supported length; false after one
// line naming `operation`.
bool CheckSetupRecord(const char* operation, const BPSetupParams& params, bool positions, bool spectrum);

// |G(w_k)|^2 of both band-limiting filters at w_k = 2 pi k / 4096, multiplied into `gain`
// (4096 values); false with a message when a filter cannot be designed.
bool ApplyBandLimits(std::vector<double>& gain, double f_low, double f_high, double fs);

}  // namespace korvex
