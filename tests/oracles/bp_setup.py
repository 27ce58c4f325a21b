"""Oracle of the back-projection set-up's spectrum.

Usage: bp_setup.py f_low f_high fs impulse.f64|- output.f64

F_k = |cheby1(8, 0.9 f_high, f_high, 'low')|^2 * |cheby1(4, 1.46 f_low, f_low, 'high')|^2 at
w_k = 2 pi k / 4096 (a zero cut-off leaves its factor out).  Without an impulse the result is F;
with one (2030 samples, lag 0 at its peak: the sample of largest magnitude, the middle of several
such, a half sample rounded toward sample 1015) H is the 4096-point FFT of the impulse placed on
the circle by lag, lags -1015 ... 1014 about the peak (samples beyond them dropped), and the result is F conj(H) / w with w = max(|H|^2 / D, eps) and
D = sqrt(max(|H_0|^2, eps)), eps = sqrt(2.220446049250313e-16).  Output: 4096 real parts, then
4096 imaginary parts (float64).
"""
import sys

import numpy as np
from scipy import signal


def band_limits(f_low, f_high, fs):
    w = 2 * np.pi * np.arange(4096) / 4096
    gain = np.ones(4096)
    if f_high != 0:
        sos = signal.cheby1(8, 0.9 * f_high, f_high, 'low', fs=fs, output='sos')
        gain *= np.abs(signal.sosfreqz(sos, worN=w)[1]) ** 2
    if f_low != 0:
        sos = signal.cheby1(4, 1.46 * f_low, f_low, 'high', fs=fs, output='sos')
        gain *= np.abs(signal.sosfreqz(sos, worN=w)[1]) ** 2
    return gain


def time_origin(h):
    a = np.abs(h)
    largest = a.max()
    if not largest > 0:
        return 1015
    peaks = np.flatnonzero(a == largest)
    twice = int(peaks[0] + peaks[-1])
    if twice % 2 == 0:
        return twice // 2
    return twice // 2 + 1 if twice // 2 < 1015 else twice // 2


def main():
    f_low, f_high, fs = map(float, sys.argv[1:4])
    impulse_path, out_path = sys.argv[4], sys.argv[5]
    R = band_limits(f_low, f_high, fs).astype(np.complex128)
    if impulse_path != '-':
        h = np.fromfile(impulse_path, dtype=np.float64)
        x = np.zeros(4096)
        lags = np.arange(2030) - time_origin(h)
        kept = (lags >= -1015) & (lags <= 1014)
        x[lags[kept] % 4096] = h[kept]
        H = np.fft.fft(x.astype(np.float32).astype(np.float64))
        eps = np.sqrt(2.220446049250313e-16)
        h0 = abs(H[0]) ** 2
        D = np.sqrt(h0 if h0 > eps else eps)
        w = np.abs(H) ** 2 / D
        w[~(w > eps)] = eps
        R = R * np.conj(H) / w
    np.concatenate([R.real, R.imag]).tofile(out_path)


if __name__ == "__main__":
    main()
