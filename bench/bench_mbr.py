"""SciPy timings beside bench_mbr: the model matrix (CSR) times eight vectors in one product and in
eight single-vector products, both directions, and scipy.sparse.linalg.lsqr frame by frame with the
same tolerance and iteration limit.

Usage: bench_mbr.py <folder> <M> <P> <iterations> <repetitions>
The folder holds indptr.i64, indices.i32, data.f32 (A, M x P, CSR), X.f32 (P x 8), Y.f32 and
B.f32 (M x 8, row-major).  Prints "<name> <median ms>" lines.
"""
import sys
import time

import numpy as np
from scipy.sparse import csr_matrix
from scipy.sparse.linalg import lsqr


def median_ms(f, repetitions):
    f()
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return 1e3 * float(np.median(times))


def main():
    folder, M, P, iterations, repetitions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    indptr = np.fromfile(folder + "/indptr.i64", dtype=np.int64)
    indices = np.fromfile(folder + "/indices.i32", dtype=np.int32)
    data = np.fromfile(folder + "/data.f32", dtype=np.float32)
    A = csr_matrix((data, indices, indptr), shape=(M, P))
    At = A.T.tocsr()
    X = np.fromfile(folder + "/X.f32", dtype=np.float32).reshape(P, 8)
    Y = np.fromfile(folder + "/Y.f32", dtype=np.float32).reshape(M, 8)
    B = np.fromfile(folder + "/B.f32", dtype=np.float32).reshape(M, 8)
    print("scipy_A_times_8_vectors", median_ms(lambda: A @ X, repetitions))
    print("scipy_At_times_8_vectors", median_ms(lambda: At @ Y, repetitions))
    print("scipy_A_times_1_vector_x8", median_ms(lambda: [A @ X[:, k] for k in range(8)], repetitions))
    print("scipy_At_times_1_vector_x8", median_ms(lambda: [At @ Y[:, k] for k in range(8)], repetitions))
    solve = lambda: [lsqr(A, B[:, k], atol=1e-6, btol=1e-6, iter_lim=iterations) for k in range(8)]
    print("scipy_lsqr_8_frames", median_ms(solve, max(3, repetitions // 3)))


if __name__ == "__main__":
    main()
