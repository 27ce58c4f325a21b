#!/usr/bin/env python3
"""NumPy timing of pseudo-inverse unmixing on the library's layout, for bench_unmix.

usage: bench_unmix.py nW nC P B repeats

Blocks are (B, nW, P) float64 arrays, one row-major nW x P matrix per block; the result is
(B, nC, P).  Each timed call computes pinv (default tolerance max(m, n) * eps * sigma_max) and
applies it to every block, writing into a preallocated output, as a user would.  Prints one
"<variant> <median milliseconds>" line per variant.
"""
import sys
import time

import numpy as np


def median_ms(call, repeats):
    call()  # warm-up: first touch of the output, library loading
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return 1e3 * float(np.median(times))


def main():
    nW, nC, P, B, repeats = (int(v) for v in sys.argv[1:6])
    rng = np.random.default_rng(1)
    M = rng.random((nW, nC))
    data = rng.random((B, nW, P))
    out = np.empty((B, nC, P))
    rcond = max(nW, nC) * np.finfo(np.float64).eps

    def with_matmul():
        np.matmul(np.linalg.pinv(M, rcond=rcond), data, out=out)

    def with_einsum():
        np.einsum("kw,bwp->bkp", np.linalg.pinv(M, rcond=rcond), data, out=out, optimize=False)

    for name, call in (("numpy_pinv_matmul", with_matmul), ("numpy_pinv_einsum", with_einsum)):
        print(name, "%.4f" % median_ms(call, repeats), flush=True)


if __name__ == "__main__":
    main()
