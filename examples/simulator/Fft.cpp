// Iterative decimation-in-time radix-2 transform with precomputed twiddles.
#include "Fft.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace korvexsim {

Fft::Fft(int size) : size_(size) {
    if (size < 2 || (size & (size - 1)) != 0) throw std::invalid_argument("Fft: size must be a power of two");
    int bits = 0;
    while ((1 << bits) < size) ++bits;
    reversed_.resize(size);
    for (int i = 0; i < size; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        reversed_[i] = r;
    }
    // Twiddles from the angle directly rather than by repeated multiplication, so that the
    // rounding error does not grow along the table.
    twiddle_.resize(size / 2);
    const double step = -2.0 * M_PI / size;
    for (int k = 0; k < size / 2; ++k) twiddle_[k] = std::polar(1.0, step * k);
}

void Fft::Forward(std::complex<double>* data) const { Transform(data, false); }

void Fft::Inverse(std::complex<double>* data) const {
    Transform(data, true);
    const double scale = 1.0 / size_;
    for (int i = 0; i < size_; ++i) data[i] *= scale;
}

void Fft::Transform(std::complex<double>* data, bool inverse) const {
    for (int i = 0; i < size_; ++i)
        if (i < reversed_[i]) std::swap(data[i], data[reversed_[i]]);
    for (int len = 2; len <= size_; len <<= 1) {
        const int halfLen = len / 2;
        const int stride = size_ / len;
        for (int start = 0; start < size_; start += len) {
            for (int j = 0; j < halfLen; ++j) {
                // Written out in real arithmetic: std::complex's operator* must handle infinities
                // and NaNs and so goes through a library call, several times slower here.
                const double wr = twiddle_[j * stride].real();
                const double wi = inverse ? -twiddle_[j * stride].imag() : twiddle_[j * stride].imag();
                std::complex<double>& a = data[start + j];
                std::complex<double>& b = data[start + j + halfLen];
                const double oddR = b.real() * wr - b.imag() * wi;
                const double oddI = b.real() * wi + b.imag() * wr;
                b = {a.real() - oddR, a.imag() - oddI};
                a = {a.real() + oddR, a.imag() + oddI};
            }
        }
    }
}

}  // namespace korvexsim
