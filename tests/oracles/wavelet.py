"""PyWavelets oracle of the wavelet decompositions and the time-to-wavelet transform.

Usage:
  wavelet.py filters out_dir name...
      writes out_dir/<name>.lo.f64 and out_dir/<name>.hi.f64, the decomposition filters.
  wavelet.py wavedec2 x.f64 height width levels lo.f64 hi.f64 c.f64 bound.f64 s.f64
      C and S of pywt.wavedec2 (mode 'symmetric') in the column-major layout of the library.
  wavelet.py tree x.f64 count height width depth lo.f64 hi.f64 out.f64 bound.f64
      per slice the first L values of the packet tree, built by a host recursion of pywt.dwt2.

Images are column-major (element (i, j) at i + j * height), slices one after another.  Beside
each value the oracle writes the largest difference float32 arithmetic on the device may make:
a filter tap sum of F terms in float is off by at most gamma_F = F u / (1 - F u) times the sum of
the terms' magnitudes, the float filter by u times it (u = 2^-24), and the image's rounding to
float by u times the magnitude; through k levels of two passes each, the errors add to at most
(2k + 1) (gamma_F + u) times the same decomposition of |x| with |filters|.  One percent covers
the second-order terms, 1e-35 the flushed denormals.
"""
import os
import sys
import warnings

import numpy as np
import pywt

U = 2.0 ** -24


def wavelet(lo, hi):
    return pywt.Wavelet('oracle', filter_bank=(lo, hi, lo[::-1], hi[::-1]))


def column_major(a):
    return np.ravel(a, order='F')


def bound_factor(levels, taps):
    gamma = taps * U / (1 - taps * U)
    return 1.01 * (2 * levels + 1) * (gamma + U)


def read_slices(path, count, height, width):
    x = np.fromfile(path, dtype=np.float64)
    return x.reshape(count, width, height).transpose(0, 2, 1)


def coefficient_count(height, width, levels, taps):
    h, w = (height + taps - 1) // 2, (width + taps - 1) // 2
    if h * w == 0:
        return 0
    if levels < 2:
        return 4 * h * w
    return 3 * h * w + coefficient_count(h, w, levels - 1, taps)


def filters(out_dir, names):
    for name in names:
        w = pywt.Wavelet(name)
        np.asarray(w.dec_lo, dtype=np.float64).tofile(os.path.join(out_dir, name + '.lo.f64'))
        np.asarray(w.dec_hi, dtype=np.float64).tofile(os.path.join(out_dir, name + '.hi.f64'))


def wavedec2_layout(x, w, levels):
    """C and, per value, the level it comes from; S as the library's (levels + 2) x 2 matrix."""
    coeffs = pywt.wavedec2(x, w, mode='symmetric', level=levels)
    parts = [column_major(coeffs[0])]
    level_of = [np.full(coeffs[0].size, levels)]
    sizes = [coeffs[0].shape]
    for index, details in enumerate(coeffs[1:]):
        level = levels - index
        for band in details:
            parts.append(column_major(band))
            level_of.append(np.full(band.size, level))
        sizes.append(details[0].shape)
    sizes.append(x.shape)
    s = np.array(sizes, dtype=np.float64)
    return np.concatenate(parts), np.concatenate(level_of), column_major(s)


def wavedec2(args):
    x_path, height, width, levels, lo_path, hi_path, c_path, bound_path, s_path = args
    height, width, levels = int(height), int(width), int(levels)
    lo, hi = np.fromfile(lo_path), np.fromfile(hi_path)
    x = read_slices(x_path, 1, height, width)[0]
    c, level_of, s = wavedec2_layout(x, wavelet(lo, hi), levels)
    magnitude, _, _ = wavedec2_layout(np.abs(x), wavelet(np.abs(lo), np.abs(hi)), levels)
    c.tofile(c_path)
    (np.array([bound_factor(k, len(lo)) for k in level_of]) * magnitude + 1e-35).tofile(bound_path)
    s.tofile(s_path)


def packet_tree(x, w, depth):
    a, (h, v, d) = pywt.dwt2(x, w, mode='symmetric')
    if depth <= 1:
        return np.concatenate([column_major(b) for b in (a, h, v, d)])
    return np.concatenate([packet_tree(b, w, depth - 1) for b in (a, h, v, d)])


def tree(args):
    x_path, count, height, width, depth, lo_path, hi_path, out_path, bound_path = args
    count, height, width, depth = int(count), int(height), int(width), int(depth)
    lo, hi = np.fromfile(lo_path), np.fromfile(hi_path)
    slices = read_slices(x_path, count, height, width)
    length = coefficient_count(height, width, depth, len(lo))
    levels = max(depth, 1)
    w, magnitude_w = wavelet(lo, hi), wavelet(np.abs(lo), np.abs(hi))
    out, bound = [], []
    for x in slices:
        out.append(packet_tree(x, w, levels)[:length])
        bound.append(bound_factor(levels, len(lo)) * packet_tree(np.abs(x), magnitude_w, levels)[:length] + 1e-35)
    np.concatenate(out + [np.zeros(0)]).tofile(out_path)
    np.concatenate(bound + [np.zeros(0)]).tofile(bound_path)


def main():
    # Levels beyond pywt's suggested maximum are wanted here (short images, long filters).
    warnings.simplefilter('ignore')
    command, args = sys.argv[1], sys.argv[2:]
    if command == 'filters':
        filters(args[0], args[1:])
    elif command == 'wavedec2':
        wavedec2(args)
    elif command == 'tree':
        tree(args)
    else:
        sys.exit('unknown command ' + command)


if __name__ == '__main__':
    main()
