// In-place radix-2 fast Fourier transform of complex double vectors (power-of-two lengths only),
// enough for the simulator's 4096-point convolutions and the spectra its tests inspect.
#pragma once

#include <complex>
#include <vector>

namespace korvexsim {

class Fft {
public:
    // Prepares the twiddle factors and bit-reversal table of one length; throws
    // std::invalid_argument unless size is a power of two of at least 2.
    explicit Fft(int size);

    int Size() const { return size_; }

    // X_k = sum_j x_j e^(-2 pi i jk/size), in place.
    void Forward(std::complex<double>* data) const;
    // x_j = (1/size) sum_k X_k e^(+2 pi i jk/size), in place (scaled, so Inverse(Forward(x)) = x).
    void Inverse(std::complex<double>* data) const;

private:
    void Transform(std::complex<double>* data, bool inverse) const;

    int size_;
    std::vector<int> reversed_;
    std::vector<std::complex<double>> twiddle_;  // e^(-2 pi i k/size), k < size/2
};

}  // namespace korvexsim
