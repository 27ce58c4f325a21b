// The band of the frames that the model-based solvers fit.  The model has no band of its own:
// it maps an image to the pressure at the sensors, sampled on the model's time grid.  Frames that
// carry the set-up's band-limiting filters (an eight-section Chebyshev low-pass whose ripple is
// its cut-off in dB, a Chebyshev high-pass) differ from that pressure by a gain that swings by a
// factor of six across the pass band, which no image can fit.  The model's band instead divides
// the sensor's response out and keeps the pressure flat up to a cut-off below the model grid's
// Nyquist frequency (the frames are resampled onto that grid by linear interpolation, so
// anything above it would fold back), with a maximally flat, zero-phase low-pass.
#pragma once

#include <cstdint>
#include <vector>

namespace korvex {

// The cut-off of the model's band: the lowest of the set-up's high cut-off (0: none) and
// kModelBandFraction of the Nyquist frequencies of the model's time step and of the recording (a
// grid finer than the raw samples, q > 1, must not ask for a filter beyond what fs holds), in the
// unit of fs = 1 / raw sample step.
double ModelBandCutOff(double f_high, double timeStep, double fs);

// Multiplies the 4096-bin spectrum (4096 real parts, then 4096 imaginary parts; bin k at
// frequency k fs / 4096, bins above 2048 the negative frequencies) by the power response of an
// eighth-order Butterworth low-pass at fc: a real gain, so no delay.  False (with a message)
// when the filter cannot be designed.
bool ApplyModelBandLowPass(std::vector<float>& spectrum, double fc, double fs);

// The raw samples of one frame that meet the model's times: model time t (the set-up's speed of
// sound c) is the distance c t, which sound at the frame's speed cFrame covers at t c / cFrame.
// The described window rounds its ends to whole raw samples, which puts a frame up to one raw
// sample off the model's times (and stretches it by up to one sample) whenever cFrame differs
// from c; the model's band takes the times exactly instead: the window starts at the whole sample
// `first` at or before the first time, the deconvolution advances the columns by the fraction
// `advance` so that sample `first` holds the first time, and resampling steps by `scale` raw
// samples from there.
struct ExactFrameWindow {
    int32_t first = 0;     // raw sample (from 0) of the window's first entry
    int32_t length = 0;    // raw samples copied, first ... first + length - 1
    double advance = 0.0;  // raw samples, in [0, 1)
    double scale = 0.0;    // raw samples per model time step
};
ExactFrameWindow ExactWindowOfFrame(double firstTime, double lastTime, int32_t LT, double c, double cFrame, double fs);

// `in` (as ApplyModelBandLowPass takes it) times exp(i w advance) at each bin's frequency w:
// columns deconvolved with it come out `advance` raw samples earlier.
void AdvanceSpectrum(const std::vector<float>& in, double advance, std::vector<float>& out);

}  // namespace korvex
