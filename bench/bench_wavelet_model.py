"""The benchmark model of bench_wavelet_model and the host evaluation a user would otherwise run.

usage:
  bench_wavelet_model.py model PATH
      writes the benchmark's MRP1 model to PATH (see below).
  bench_wavelet_model.py time PATH repeats
      times the host evaluation of that model for 256 slices of 280 x 256 (depth 2, db4) and
      prints "<name> <median ms>" lines.

The model: slices of 280 time samples x 256 projections, decomposed to depth 2 with db4
(8 taps): bands of 143 x 131, then 16 leaves of 75 x 69, 82,800 coefficients per slice.  Images of
128 x 128.  One part per leaf: Mi maps the leaf's 5,175 coefficients to a 32 x 32 grid with 2 % of
its entries stored (about 103 per grid point), Ri interpolates the grid bilinearly onto the image
(4 values per pixel).  16 parts, 1.70 million values in the Mi and 1.05 million in the Ri.

The host evaluation, in the two forms a user would write with PyWavelets and SciPy:
  host_loop:   slice by slice, the packet tree with pywt.dwt2 and its four bands again, then
               sum_i Ri @ (Mi @ x[places]) with scipy.sparse products of one vector;
  host_stack:  all slices at once, pywt.dwt2 over the stack's last two axes at both levels, and
               the products with the 256 slices as the columns of one dense matrix.
The split lines give the decomposition and the model products of each form alone.
"""
import os
import sys
import time
import warnings

import numpy as np
import pywt
import scipy.sparse as sp

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "oracles"))
import mrp1  # noqa: E402

COUNT, HEIGHT, WIDTH, DEPTH, N, GRID = 256, 280, 256, 2, 128, 32
DENSITY = 0.02


def sizes():
    h1, w1 = (HEIGHT + 7) // 2, (WIDTH + 7) // 2
    h2, w2 = (h1 + 7) // 2, (w1 + 7) // 2
    return h2, w2


def bilinear(n, grid):
    """The n*n x grid*grid matrix that interpolates a grid x grid image (column-major) onto n x n."""
    rows, cols, vals = [], [], []
    scale = (grid - 1) / (n - 1)
    for j in range(n):          # image column
        for i in range(n):      # image row
            y, x = i * scale, j * scale
            i0, j0 = min(int(y), grid - 2), min(int(x), grid - 2)
            fy, fx = y - i0, x - j0
            for di, dj, w in ((0, 0, (1 - fy) * (1 - fx)), (1, 0, fy * (1 - fx)), (0, 1, (1 - fy) * fx),
                              (1, 1, fy * fx)):
                rows.append(i + j * n)
                cols.append((i0 + di) + (j0 + dj) * grid)
                vals.append(w)
    return sp.csc_matrix((vals, (rows, cols)), shape=(n * n, grid * grid), dtype=np.float32)


def model():
    rng = np.random.default_rng(4)
    h2, w2 = sizes()
    leaf = h2 * w2
    ri = bilinear(N, GRID)
    parts = []
    for b in range(16):
        mi = sp.random(GRID * GRID, leaf, density=DENSITY, format="csc", dtype=np.float32, random_state=rng)
        mi.data = rng.standard_normal(mi.nnz).astype(np.float32)
        parts.append((mi, ri, np.arange(b * leaf, (b + 1) * leaf, dtype=np.int32)))
    return parts


def median_ms(call, repeats):
    call()
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return 1e3 * float(np.median(times))


def packet_tree(x, wavelet, depth):
    """T(depth) of one slice, column-major."""
    a, (h, v, d) = pywt.dwt2(x, wavelet, mode="symmetric")
    if depth <= 1:
        return np.concatenate([np.ravel(b, order="F") for b in (a, h, v, d)])
    return np.concatenate([packet_tree(b, wavelet, depth - 1) for b in (a, h, v, d)])


def stack_tree(x, wavelet, depth):
    """T(depth) of every slice of a (count, h, w) stack: coefficients x slices."""
    a, (h, v, d) = pywt.dwt2(x, wavelet, mode="symmetric", axes=(-2, -1))
    if depth <= 1:
        # Column-major per slice: (count, h, w) -> (w, h) order flattened, one column per slice.
        return np.concatenate([b.transpose(0, 2, 1).reshape(b.shape[0], -1) for b in (a, h, v, d)], axis=1).T
    return np.concatenate([stack_tree(b, wavelet, depth - 1) for b in (a, h, v, d)], axis=0)


def time_host(path, repeats):
    warnings.simplefilter("ignore")
    n, parts = mrp1.read_model(path)
    rows = [(sp.csr_matrix(mi), sp.csr_matrix(ri), mrp1.as_index_table(p).flatten(order="F")[:mi.shape[1]])
            for mi, ri, p in parts]
    db4 = pywt.Wavelet("db4")
    rng = np.random.default_rng(2)
    slices = rng.standard_normal((COUNT, WIDTH, HEIGHT)).astype(np.float32).transpose(0, 2, 1)
    images = np.empty((COUNT, n * n), dtype=np.float32)

    def apply(x):
        image = np.zeros(n * n, dtype=np.float32)
        for mi, ri, places in rows:
            image += ri @ (mi @ x[places])
        return image

    trees = [None] * COUNT

    def loop_trees():
        for k in range(COUNT):
            trees[k] = packet_tree(slices[k], db4, DEPTH)

    def loop_products():
        for k in range(COUNT):
            images[k] = apply(trees[k])

    def loop():
        for k in range(COUNT):
            images[k] = apply(packet_tree(slices[k], db4, DEPTH))

    stacked = {}

    def stack_trees():
        stacked["X"] = stack_tree(slices, db4, DEPTH)

    def stack_products():
        X = stacked["X"]
        out = np.zeros((n * n, COUNT), dtype=np.float32)
        for mi, ri, places in rows:
            out += ri @ (mi @ X[places, :])
        return out

    def stack():
        stack_trees()
        return stack_products()

    # The two forms agree (and so check each other).
    loop()
    reference = stack().T
    assert np.allclose(images, reference, rtol=1e-3, atol=1e-3 * np.abs(reference).max())

    few = max(1, repeats // 3)
    print("host_loop", median_ms(loop, few))
    print("host_loop_tree", median_ms(loop_trees, few))
    print("host_loop_products", median_ms(loop_products, few))
    print("host_stack", median_ms(stack, repeats))
    print("host_stack_tree", median_ms(stack_trees, repeats))
    print("host_stack_products", median_ms(stack_products, repeats))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "model":
        mrp1.write_model(sys.argv[2], N, model())
    elif len(sys.argv) == 4 and sys.argv[1] == "time":
        time_host(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
