#!/usr/bin/env python3
"""Models and reference images of the wavelet-model reconstruction tests, from the references of
wavelet_model.py (the PyWavelets packet tree and the model's sum over its parts) and the writer
of mrp1.py.

usage:
  wavelet_recon.py model PATH HEIGHT WIDTH DEPTH TAPS N PARTS SEED
      writes a random MRP1 model to PATH for slices of HEIGHT x WIDTH decomposed to DEPTH levels
      with filters of TAPS coefficients, giving N x N images.  PARTS parts; each reads places
      spread over the whole tree (the tree's first and last coefficients among them), through an
      Mi of 2 ... 9 rows with empty rows and columns and a places table of two columns or of
      more entries than Mi has columns, and an Ri of a few values per pixel.
  wavelet_recon.py recon DIR MODEL HEIGHT WIDTH COUNT DEPTH
      reads DIR/in.f32 (COUNT slices, column-major, one after another), DIR/lo.f64 and
      DIR/hi.f64; writes DIR/images.f64, the COUNT images of the model, and DIR/bound.f64, the
      largest difference from each pixel that float arithmetic on the device may make.

The bound: the device's tree differs from the exact one by at most t = (2d + 1)(gamma_F + u)
times the tree of |x| with |filters| (the decomposition oracle's bound, d levels of two passes,
F taps, u = 2^-24, gamma_k = k u / (1 - k u)).  A product fl(A v) of at most k values per row is
off by gamma_k |A| |v|; so Mi, with at most k_M values per row, adds gamma_kM, Ri adds gamma_kR,
and the sum over P parts gamma_P, each relative to sum_i |Ri| |Mi| tree(|x|, |filters|).  To first
order the pixel bound is (t + gamma_kM + gamma_kR + gamma_P) times that sum; one percent covers
the second-order terms and 1e-30 the flushed denormals.  The model's values are float32 in the
file and the slices float32, so neither adds a rounding.
"""
import os
import sys

import numpy as np
import scipy.sparse as sp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mrp1  # noqa: E402
import wavelet_model as wm  # noqa: E402

U = 2.0 ** -24


def gamma(k):
    return k * U / (1 - k * U)


def sparse_random(rng, rows, cols, density):
    dense = rng.standard_normal((rows, cols)).astype(np.float32)
    dense[rng.random((rows, cols)) >= density] = 0
    return dense


def random_model(height, width, depth, taps, n, part_count, seed):
    rng = np.random.default_rng(seed)
    coefficients = wm.tree_size(height, width, depth, taps)[2]
    parts = []
    for i in range(part_count):
        rows = int(rng.integers(2, 10))
        cols = int(rng.integers(3, 25))
        mi = sparse_random(rng, rows, cols, 0.4)
        mi[rows - 1, :] = 0          # an intermediate value without terms
        mi[:, 0] = 0                 # a place that is never read
        mi[0, 1] = 1.5               # the first place below is read
        ri = sparse_random(rng, n * n, rows, 0.35)
        ri[0, :] = 0                 # a pixel this part leaves alone
        places = rng.integers(0, coefficients, size=cols + (i % 2) * 3, dtype=np.int32)
        places[1] = coefficients - 1 if i == 0 else 0
        table = places.reshape(-1, 1) if i % 3 else places.reshape(1, -1)
        if i % 3 == 2 and places.size % 2 == 0:
            table = places.reshape(2, -1, order="F")
        parts.append((sp.csc_matrix(mi), sp.csc_matrix(ri), table))
    return parts


def read_inputs(folder, height, width, count):
    slices = np.fromfile(folder + "/in.f32", dtype="<f4").reshape((count, width, height)).transpose(0, 2, 1)
    lo = np.fromfile(folder + "/lo.f64", dtype="<f8")
    hi = np.fromfile(folder + "/hi.f64", dtype="<f8")
    return slices.astype(np.float64), lo, hi


def most_per_row(matrices):
    return max([int(np.max(np.diff(sp.csr_matrix(m).indptr), initial=0)) for m in matrices] + [0])


def recon(folder, model, height, width, count, depth):
    slices, lo, hi = read_inputs(folder, height, width, count)
    n, parts = mrp1.read_model(model)
    absolute = [(abs(mi), abs(ri), places) for mi, ri, places in parts]
    tree_factor = (2 * max(depth, 1) + 1) * (gamma(len(lo)) + U)
    factor = 1.01 * (tree_factor + gamma(most_per_row([p[0] for p in parts]))
                     + gamma(most_per_row([p[1] for p in parts])) + gamma(len(parts)))
    images, bounds = [], []
    for s in slices:
        x = wm.coefficients(s, depth, lo, hi)
        magnitude = wm.coefficients(np.abs(s), depth, np.abs(lo), np.abs(hi))
        images.append(wm.apply_model(n, parts, x).flatten(order="F"))
        bounds.append(factor * wm.apply_model(n, absolute, magnitude).flatten(order="F") + 1e-30)
    empty = [np.zeros(0)]
    np.concatenate(images or empty).astype("<f8").tofile(folder + "/images.f64")
    np.concatenate(bounds or empty).astype("<f8").tofile(folder + "/bound.f64")


def main():
    if len(sys.argv) == 10 and sys.argv[1] == "model":
        path = sys.argv[2]
        height, width, depth, taps, n, part_count, seed = (int(v) for v in sys.argv[3:])
        mrp1.write_model(path, n, random_model(height, width, depth, taps, n, part_count, seed))
    elif len(sys.argv) == 8 and sys.argv[1] == "recon":
        folder, model = sys.argv[2], sys.argv[3]
        recon(folder, model, *(int(v) for v in sys.argv[4:]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
