"""PyWavelets timings beside bench_wavelet: what a user would otherwise run.

usage: bench_wavelet.py repeats

The 512 x 512 decomposition of 3 levels with db4 (pywt.wavedec2, mode 'symmetric', float32 and
float64 images), and the time-to-wavelet transform of 256 slices of 280 x 256 to depth 2 with db4:
a loop over the slices, each decomposed with pywt.dwt2 and its four bands again, the first L
values of the tree written into one preallocated record array.  Prints "<name> <median ms>".
"""
import sys
import time
import warnings

import numpy as np
import pywt


def median_ms(call, repeats):
    call()
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return 1e3 * float(np.median(times))


def coefficient_count(height, width, levels, taps):
    h, w = (height + taps - 1) // 2, (width + taps - 1) // 2
    if levels < 2:
        return 4 * h * w
    return 3 * h * w + coefficient_count(h, w, levels - 1, taps)


def packet_tree(x, wavelet, depth):
    a, (h, v, d) = pywt.dwt2(x, wavelet, mode='symmetric')
    if depth <= 1:
        return np.concatenate([np.ravel(b, order='F') for b in (a, h, v, d)])
    return np.concatenate([packet_tree(b, wavelet, depth - 1) for b in (a, h, v, d)])


def main():
    warnings.simplefilter('ignore')
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    rng = np.random.default_rng(1)
    db4 = pywt.Wavelet('db4')

    image = rng.standard_normal((512, 512))
    for dtype, name in ((np.float32, 'f32'), (np.float64, 'f64')):
        x = image.astype(dtype)
        print('pywt_wavedec2_512_db4_3_' + name,
              median_ms(lambda: pywt.wavedec2(x, db4, mode='symmetric', level=3), repeats))

    count, height, width, depth = 256, 280, 256, 2
    length = coefficient_count(height, width, depth, db4.dec_len)
    # Slices are column-major time x projections; numpy holds each as a (height, width) view.
    slices = rng.standard_normal((count, width, height)).astype(np.float32).transpose(0, 2, 1)
    out = np.empty((count, length))

    def transform():
        for k in range(count):
            out[k] = packet_tree(slices[k], db4, depth)[:length]

    print('pywt_t2wl_256x280x256_db4_2_f32', median_ms(transform, max(1, repeats // 3)))


if __name__ == '__main__':
    main()
