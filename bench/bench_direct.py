"""NumPy/SciPy timings beside bench_direct: the operations a user would otherwise write.

Prints "<name> <median ms>" lines.  Sizes as the C++ side: resampling 2048 x 256 -> 512 x 256,
4096-point transforms, 256 channels of 2048 samples deconvolved through 4096-point FFTs.
"""
import sys
import time

import numpy as np
from scipy import ndimage


def median_ms(f, repetitions):
    f()
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return 1e3 * float(np.median(times))


def main():
    repetitions = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    rng = np.random.default_rng(1)

    # Bilinear resampling of a signal matrix (rows: sensors, columns: samples).
    a = rng.standard_normal((256, 2048)).astype(np.float32)
    sx = np.float32(2047) / np.float32(511)
    rows, cols = np.meshgrid(np.arange(256, dtype=np.float32), np.arange(512, dtype=np.float32) * sx, indexing='ij')
    coords = np.stack([rows, cols])
    print("scipy_map_coordinates_2048x256_to_512x256",
          median_ms(lambda: ndimage.map_coordinates(a, coords, order=1, mode='nearest'), repetitions))
    x0 = np.floor(cols[0]).astype(np.int64)
    fx = (cols[0] - x0).astype(np.float32)
    x1 = np.minimum(x0 + 1, 2047)
    print("numpy_bilinear_2048x256_to_512x256",
          median_ms(lambda: a[:, x0] * (1 - fx) + a[:, x1] * fx, repetitions))

    # The sensor response: one 4096-point transform of a real impulse.
    h = rng.standard_normal(4096)
    print("numpy_fft_4096", median_ms(lambda: np.fft.fft(h), max(repetitions, 200)))
    print("numpy_rfft_4096", median_ms(lambda: np.fft.rfft(h), max(repetitions, 200)))

    # Deconvolution of 256 conditioned columns with a complex response.
    x = rng.standard_normal((256, 2048)).astype(np.float32)
    H = (rng.standard_normal(4096) + 1j * rng.standard_normal(4096)).astype(np.complex64)
    print("numpy_deconv_256x2048",
          median_ms(lambda: np.real(np.fft.ifft(np.fft.fft(x, n=4096, axis=1) * H, axis=1))[:, :2048], repetitions))


if __name__ == "__main__":
    main()
