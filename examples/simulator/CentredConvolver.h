// Linear convolution with an impulse response whose time origin is one of its samples, by FFT.
#pragma once

#include <complex>
#include <vector>

#include "Fft.h"

namespace korvexsim {

class CentredConvolver {
public:
    // impulse[origin] is the response at lag 0; signals have `length` samples.  The transform is
    // long enough (a power of two >= length + impulse length) that the circular product equals the
    // linear convolution on the output range.  Throws std::invalid_argument on an empty impulse,
    // an origin outside it, or length < 1.
    CentredConvolver(const std::vector<double>& impulse, int origin, int length);

    int Length() const { return length_; }

    // out[k] = sum_j in[j] impulse[k - j + origin] for k < length, the terms whose impulse index
    // lies inside the response: no delay is added, and the signal is taken as zero outside
    // [0, length).  in and out may be the same array.  Safe to call from several threads at once.
    void Apply(const double* in, double* out) const;

    // Two signals for the price of one transform: the response is real, so convolving a + i b
    // gives a * h in the real and b * h in the imaginary part.  Arrays as for Apply.
    void ApplyPair(const double* inA, const double* inB, double* outA, double* outB) const;

private:
    int length_;
    Fft fft_;
    std::vector<std::complex<double>> spectrum_;  // transform of the response wrapped around lag 0
};

}  // namespace korvexsim
