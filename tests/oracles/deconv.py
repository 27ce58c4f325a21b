"""Deconvolution oracle for the "deconv" kernel.

Usage: deconv.py columns.f32 channels response.f32 power_correction output.f64

Each 2048-sample column is zero-extended to 4096 samples, transformed, multiplied bin by bin
by the complex response (4096 real parts, then 4096 imaginary parts), transformed back; the
real part of the first 2048 samples times the power correction is the result (float64).
"""
import sys

import numpy as np


def main():
    columns_path, channels, response_path, pc, out_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(
        sys.argv[4]), sys.argv[5]
    x = np.fromfile(columns_path, dtype=np.float32).astype(np.float64).reshape(channels, 2048)
    h = np.fromfile(response_path, dtype=np.float32).astype(np.float64)
    H = h[:4096] + 1j * h[4096:]
    X = np.fft.fft(x, n=4096, axis=1)
    y = np.real(np.fft.ifft(X * H[None, :], axis=1))[:, :2048] * pc
    y.astype(np.float64).tofile(out_path)


if __name__ == "__main__":
    main()
