// FFT convolution; the response is stored with its negative lags wrapped to the end of the
// transform grid, which is what puts its origin at lag 0.
#include "CentredConvolver.h"

#include <stdexcept>

namespace korvexsim {

namespace {

// Convolves real signals with a fixed response by multiplying spectra. The constructor picks a
// power-of-two grid, wraps the response around lag 0 and transforms it once. Apply forwards to
// ApplyPair, which pads, transforms, multiplies and transforms back in a buffer of its own,
// leaving the shared spectrum untouched.
int TransformSize(int needed) {
    int size = 2;
    while (size < needed) size <<= 1;
    return size;
}

}  // namespace

CentredConvolver::CentredConvolver(const std::vector<double>& impulse, int origin, int length)
    : length_(length),
      fft_(TransformSize(length + static_cast<int>(impulse.size()))),
      spectrum_(fft_.Size(), 0.0) {
    if (impulse.empty() || origin < 0 || origin >= static_cast<int>(impulse.size()) || length < 1)
        throw std::invalid_argument("CentredConvolver: invalid impulse, origin or length");
    const int size = fft_.Size();
    for (int i = 0; i < static_cast<int>(impulse.size()); ++i) {
        const int lag = i - origin;
        // C++ keeps the sign in %, hence the added size: with size 16, lag -2 gives (-2 + 16) % 16
        // = 14.
        spectrum_[(lag % size + size) % size] = impulse[i];
    }
    fft_.Forward(spectrum_.data());
}

void CentredConvolver::Apply(const double* in, double* out) const { ApplyPair(in, nullptr, out, nullptr); }

void CentredConvolver::ApplyPair(const double* inA, const double* inB, double* outA, double* outB) const {
    const int size = fft_.Size();
    std::vector<std::complex<double>> work(size, 0.0);
    for (int k = 0; k < length_; ++k) work[k] = {inA[k], inB != nullptr ? inB[k] : 0.0};
    fft_.Forward(work.data());
    for (int k = 0; k < size; ++k) {
        const double xr = work[k].real(), xi = work[k].imag();
        const double hr = spectrum_[k].real(), hi = spectrum_[k].imag();
        work[k] = {xr * hr - xi * hi, xr * hi + xi * hr};
    }
    fft_.Inverse(work.data());
    // Outputs are written only after both inputs were copied into work, which is what allows
    // in-place use.
    for (int k = 0; k < length_; ++k) outA[k] = work[k].real();
    if (outB != nullptr)
        for (int k = 0; k < length_; ++k) outB[k] = work[k].imag();
}

}  // namespace korvexsim
