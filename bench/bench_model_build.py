#!/usr/bin/env python3
"""NumPy/SciPy timing of the model build, for bench_model_build.

usage: bench_model_build.py N LAS FOV c R t0 t1 LT repeats

Builds the model of the first LAS // 2 projections of a ring of LAS detectors at radius R
(angles pi/2 - pi + (p + 1/2) 2 pi / LAS), LT sample times from t0 to t1, as a user would with
NumPy and SciPy: per projection the arc points of radius c (t +- 1e-12) centred on the
detector (K = 2N points over +-phimax), their four bilinear weights as coordinate lists,
summed into a sparse matrix by columns (N^2 x LT, explicit zeros dropped, float32), the
projections side by side.  Prints "numpy_build_ms_N<N> <median ms>",
"numpy_min_ms_N<N>" and "numpy_max_ms_N<N>" (the fastest and slowest build),
"numpy_first_ms_N<N> <the first build of the process>" and
"numpy_peak_mb_N<N> <peak resident MB of this process>".
"""
import resource
import sys
import time

import numpy as np
import scipy.sparse as sp


def build(N, LAS, fov, c, R, times):
    dx = fov / (N - 1)
    centre = (N + 1) / 2.0
    K = 2 * N
    reach = (N + 1) * dx / (np.sqrt(2.0) * R)
    phimax = np.arcsin(reach) if abs(reach) <= 1.0 else np.pi
    phi = np.linspace(-phimax, phimax, K)
    cos_phi, sin_phi = np.cos(phi), np.sin(phi)
    LT = times.size
    t_index = np.broadcast_to(np.arange(LT)[None, :], (K, LT))
    sets = []
    for sign, offset in ((1.0, 1e-12), (-1.0, -1e-12)):
        rho = c * (times + offset)
        sets.append((sign, R - np.outer(cos_phi, rho), np.outer(sin_phi, rho)))
    thetas = np.pi / 2 - np.pi + (np.arange(LAS) + 0.5) * 2 * np.pi / LAS
    blocks = []
    for theta in thetas[:LAS // 2]:
        ct, st = np.cos(theta) / dx, np.sin(theta) / dx
        rows, cols, vals = [], [], []
        for sign, X, Y in sets:
            u = X * ct + centre + Y * st
            v = centre - X * st + Y * ct
            i, j = np.floor(u), np.floor(v)
            fu, fv = u - i, v - j
            for di, dj, w in ((0, 0, (1 - fu) * (1 - fv)), (0, 1, (1 - fu) * fv),
                              (1, 0, fu * (1 - fv)), (1, 1, fu * fv)):
                column, row = i + di, j + dj
                inside = (column >= 1) & (column <= N) & (row >= 1) & (row <= N)
                rows.append((row[inside] - 1).astype(np.int32) + N * (column[inside] - 1).astype(np.int32))
                cols.append(t_index[inside])
                vals.append(sign * w[inside])
        block = sp.csc_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))),
                              shape=(N * N, LT))
        block.eliminate_zeros()
        blocks.append(block.astype(np.float32))
    return sp.hstack(blocks, format="csc")


def main():
    N, LAS = int(sys.argv[1]), int(sys.argv[2])
    fov, c, R, t0, t1 = (float(v) for v in sys.argv[3:8])
    LT, repeats = int(sys.argv[8]), int(sys.argv[9])
    times = np.linspace(t0, t1, LT)
    durations = []
    for _ in range(repeats):
        start = time.perf_counter()
        model = build(N, LAS, fov, c, R, times)
        durations.append(time.perf_counter() - start)
        del model
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print("numpy_build_ms_N%d %.3f" % (N, 1e3 * float(np.median(durations))), flush=True)
    print("numpy_min_ms_N%d %.3f" % (N, 1e3 * min(durations)), flush=True)
    print("numpy_max_ms_N%d %.3f" % (N, 1e3 * max(durations)), flush=True)
    print("numpy_first_ms_N%d %.3f" % (N, 1e3 * durations[0]), flush=True)
    print("numpy_peak_mb_N%d %.1f" % (N, peak_mb), flush=True)


if __name__ == "__main__":
    main()
