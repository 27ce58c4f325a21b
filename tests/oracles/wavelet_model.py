#!/usr/bin/env python3
"""Host references of the full wavelet decomposition tree of a slice and of the images a wavelet
model gives for it, from PyWavelets and SciPy, in double precision.

One level of an h x w image (column-major, numpy shape (h, w)) with filters lo, hi of length L
gives four bands of h' x w', h' = (h + L - 1) // 2, with symmetric (half-point) extension:
band value i along one dimension = sum_k f[k] * x~[2i + 1 - k].  The level record is the
h' x 4w' matrix [cA | cH | cV | cD] of pywt.dwt2 (cH high-pass along the first dimension).
The tree T(d) of depth d (d < 1 counts as 1) is that record for d = 1, else the four trees
T(d - 1) of the bands side by side.  A coefficient position q is an index into T(d) read
column-major.  The image of a slice is sum_i Ri(i) @ (Mi(i) @ x[places(i)]), n x n column-major.

usage:
  wavelet_model.py tree DIR HEIGHT WIDTH COUNT DEPTH
      reads DIR/in.f32 (COUNT slices of HEIGHT x WIDTH, column-major, one after another),
      DIR/lo.f64 and DIR/hi.f64; writes DIR/tree.f64, the whole T(DEPTH) of each slice.
  wavelet_model.py recon DIR MODEL HEIGHT WIDTH COUNT DEPTH
      as tree, then applies the model file MODEL; writes DIR/images.f64 (COUNT n x n images).
"""
import sys

import numpy as np
import pywt

import mrp1


def band_size(size, filter_length):
    return (size + filter_length - 1) // 2


def wavelet_of(lo, hi):
    # PyWavelets makes one band value more than (n + L - 1) // 2 for an odd filter length and an
    # odd signal length; a trailing zero coefficient gives the same values at an even length,
    # and the surplus value is cut off in level().
    lo = np.asarray(lo, dtype=np.float64)
    hi = np.asarray(hi, dtype=np.float64)
    if lo.size % 2:
        lo = np.append(lo, 0.0)
        hi = np.append(hi, 0.0)
    return pywt.Wavelet("model", filter_bank=(lo, hi, lo[::-1], hi[::-1]))


def level(image, lo, hi):
    """The h' x 4w' level record [cA | cH | cV | cD] of an h x w image."""
    image = np.asarray(image, dtype=np.float64)
    h, w = image.shape
    hb, wb = band_size(h, len(lo)), band_size(w, len(lo))
    cA, (cH, cV, cD) = pywt.dwt2(image, wavelet_of(lo, hi), mode="symmetric")
    return np.hstack([band[:hb, :wb] for band in (cA, cH, cV, cD)])


def bands(record):
    """The four bands of a level record."""
    return np.hsplit(record, 4)


def tree(image, depth, lo, hi):
    """T(depth): H(d) x 4^d W(d)."""
    record = level(image, lo, hi)
    if depth <= 1:
        return record
    return np.hstack([tree(band, depth - 1, lo, hi) for band in bands(record)])


def tree_size(height, width, depth, filter_length):
    """(H(d), W(d), number of coefficients of T(d))."""
    depth = max(depth, 1)
    for _ in range(depth):
        height, width = band_size(height, filter_length), band_size(width, filter_length)
    return height, width, 4 ** depth * height * width


def wavedec2_length(height, width, depth, filter_length):
    """The coefficient count L of a wavedec2 decomposition of that depth."""
    hb, wb = band_size(height, filter_length), band_size(width, filter_length)
    if hb * wb == 0:
        return 0
    if depth < 2:
        return 4 * hb * wb
    return 3 * hb * wb + wavedec2_length(hb, wb, depth - 1, filter_length)


def coefficients(image, depth, lo, hi):
    """The coefficient vector of a slice: T(depth) column-major."""
    return tree(image, depth, lo, hi).flatten(order="F")


def apply_model(n, parts, x):
    """The n x n image of the coefficient vector x."""
    image = np.zeros(n * n)
    for mi, ri, places in parts:
        selected = x[mrp1.as_index_table(places).flatten(order="F")[:mi.shape[1]]]
        image += ri @ (mi @ selected)
    return image.reshape((n, n), order="F")


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("tree", "recon"):
        sys.exit(__doc__)
    recon = sys.argv[1] == "recon"
    args = sys.argv[2:]
    if len(args) != (6 if recon else 5):
        sys.exit(__doc__)
    folder = args[0]
    model = args[1] if recon else None
    height, width, count, depth = (int(v) for v in args[-4:])
    slices = np.fromfile(folder + "/in.f32", dtype="<f4").reshape((count, width, height)).transpose(0, 2, 1)
    lo = np.fromfile(folder + "/lo.f64", dtype="<f8")
    hi = np.fromfile(folder + "/hi.f64", dtype="<f8")
    trees = [coefficients(s, depth, lo, hi) for s in slices]
    if not recon:
        np.concatenate(trees or [np.zeros(0)]).astype("<f8").tofile(folder + "/tree.f64")
        return
    n, parts = mrp1.read_model(model)
    images = [apply_model(n, parts, x).flatten(order="F") for x in trees]
    np.concatenate(images or [np.zeros(0)]).astype("<f8").tofile(folder + "/images.f64")


if __name__ == "__main__":
    main()
