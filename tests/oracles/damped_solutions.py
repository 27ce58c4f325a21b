"""Damped and non-negative least-squares references for eight right-hand sides, one solve each.

Usage: damped_solutions.py <mode> <A.f64> <M> <P> <B.f32> <damp.f64> <iterations> <x.f64>
mode "lsqr": the iterate of scipy.sparse.linalg.lsqr(damp=damp[k], x0 = 0) after `iterations`
steps with no stopping test but the iteration limit.
mode "nonnegative": scipy.optimize.lsq_linear on [A; damp[k] I] x = [b; 0] with bounds (0, inf),
solved to its tightest tolerances (iterations is ignored).
mode "norm": ||A||_2 (the largest singular value) in x[0].
A: M x P row-major doubles; B: eight interleaved float32 right-hand sides of length >= M (element
j of frame k at 8 j + k); damp: eight doubles; x: eight solutions of length P, frame after frame.
"""
import sys

import numpy as np
from scipy.optimize import lsq_linear
from scipy.sparse import csr_matrix
from scipy.sparse.linalg import lsqr

mode, a_path, M, P, b_path, d_path, iterations, x_path = (sys.argv[1], sys.argv[2], int(sys.argv[3]),
                                                          int(sys.argv[4]), sys.argv[5], sys.argv[6],
                                                          int(sys.argv[7]), sys.argv[8])
A = np.fromfile(a_path, dtype=np.float64).reshape(M, P)
if mode == "norm":
    np.array([np.linalg.norm(A, 2)], dtype=np.float64).tofile(x_path)
    sys.exit(0)
B = np.fromfile(b_path, dtype=np.float32).reshape(-1, 8)[:M].astype(np.float64)
damp = np.fromfile(d_path, dtype=np.float64)
solutions = []
for k in range(8):
    if mode == "lsqr":
        x = lsqr(csr_matrix(A), B[:, k], damp=damp[k], atol=0.0, btol=0.0, conlim=0.0, iter_lim=iterations)[0]
    elif mode == "nonnegative":
        augmented = np.vstack([A, damp[k] * np.eye(P)])
        rhs = np.concatenate([B[:, k], np.zeros(P)])
        x = lsq_linear(augmented, rhs, bounds=(0.0, np.inf), method="bvls", tol=1e-14, max_iter=10000).x
    else:
        raise SystemExit("unknown mode " + mode)
    solutions.append(x)
np.array(solutions, dtype=np.float64).tofile(x_path)
