#!/usr/bin/env python3
"""Reference for the pseudo-inverse unmixing, from NumPy.

usage: unmix_pinv.py DIR nW nC P B

Reads DIR/M.bin (float64, row-major nW x nC) and DIR/in.bin (float64, B blocks of row-major
nW x P).  Writes DIR/pinv.bin (row-major nC x nW), DIR/out.bin (B blocks of row-major nC x P)
and DIR/bounds.bin: [kappa, norm2(pinv), largest pixel norm of in, rank,
largest dropped singular value / tolerance, smallest kept singular value / tolerance].
kappa is sigma_max over the smallest kept singular value; the ratios tell the caller whether
the rank decision is clear of the tolerance (NaN / inf when nothing is dropped / kept).
"""
import sys

import numpy as np


def main():
    folder = sys.argv[1]
    nW, nC, P, B = (int(v) for v in sys.argv[2:6])
    M = np.fromfile(folder + "/M.bin", dtype="<f8").reshape(nW, nC)
    data = np.fromfile(folder + "/in.bin", dtype="<f8").reshape(B, nW, P)

    # The default tolerance of the common matrix environments, max(m, n) * eps * sigma_max;
    # NumPy's pinv compares sigma > rcond * sigma_max, the same strict test.
    eps = np.finfo(np.float64).eps
    rcond = max(nW, nC) * eps
    pinv = np.linalg.pinv(M, rcond=rcond)
    out = np.matmul(pinv, data)

    sigma = np.linalg.svd(M, compute_uv=False)
    tolerance = rcond * sigma[0]
    kept = sigma[sigma > tolerance]
    dropped = sigma[sigma <= tolerance]
    kappa = sigma[0] / kept[-1] if kept.size else 0.0
    norm_pinv = 1.0 / kept[-1] if kept.size else 0.0
    pixel_norm = float(np.sqrt((data ** 2).sum(axis=1)).max()) if data.size else 0.0
    with np.errstate(divide="ignore", invalid="ignore"):
        worst_dropped = dropped.max() / tolerance if dropped.size else np.nan
        least_kept = kept.min() / tolerance if kept.size else np.inf
    bounds = np.array([kappa, norm_pinv, pixel_norm, kept.size, worst_dropped, least_kept], dtype="<f8")

    pinv.astype("<f8").tofile(folder + "/pinv.bin")
    out.astype("<f8").tofile(folder + "/out.bin")
    bounds.tofile(folder + "/bounds.bin")


if __name__ == "__main__":
    main()
