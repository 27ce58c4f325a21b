"""The iterates of scipy.sparse.linalg.lsqr (no damping, x0 = 0, no stopping test but the
iteration limit) for eight right-hand sides, one solve each.

Usage: lsqr_iterates.py <A.f64> <M> <P> <B.f32> <iterations> <x.f64>
A: M x P row-major doubles; B: eight interleaved float32 right-hand sides of length M (element
j of frame k at 8 j + k); x: eight solutions of length P, frame after frame.
"""
import sys

import numpy as np
from scipy.sparse import csr_matrix
from scipy.sparse.linalg import lsqr

a_path, M, P, b_path, iterations, x_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), sys.argv[6]
A = csr_matrix(np.fromfile(a_path, dtype=np.float64).reshape(M, P))
B = np.fromfile(b_path, dtype=np.float32).reshape(-1, 8)[:M].astype(np.float64)
solutions = []
for k in range(8):
    x = lsqr(A, B[:, k], damp=0.0, atol=0.0, btol=0.0, conlim=0.0, iter_lim=iterations)[0]
    solutions.append(x)
np.array(solutions, dtype=np.float64).tofile(x_path)
