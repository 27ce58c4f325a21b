#!/usr/bin/env python3
"""Writes a random sparse matrix as a "CCS1" compressed-column file, with SciPy.

usage: ccs1_writer.py DIR rows cols density seed

DIR/model.ccs1: "CCS1", rows (uint32), cols (uint32), ptrCount = cols + 1 (uint64), nnz
(uint64), column starts (int32 x ptrCount), row indices (int32 x nnz), values (float32 x nnz),
all little-endian.  DIR/dense.bin: the same matrix dense, float32, row-major rows x cols.
"""
import sys

import numpy as np
import scipy.sparse as sp


def main():
    folder = sys.argv[1]
    rows, cols = int(sys.argv[2]), int(sys.argv[3])
    density, seed = float(sys.argv[4]), int(sys.argv[5])
    rng = np.random.default_rng(seed)
    F = sp.random(rows, cols, density=density, format="csc", dtype=np.float32, random_state=rng,
                  data_rvs=lambda n: rng.uniform(0.5, 2.0, n) * rng.choice([-1.0, 1.0], n))
    F.sort_indices()
    with open(folder + "/model.ccs1", "wb") as out:
        out.write(b"CCS1")
        out.write(np.array([rows, cols], dtype="<u4").tobytes())
        out.write(np.array([cols + 1, F.nnz], dtype="<u8").tobytes())
        out.write(F.indptr.astype("<i4").tobytes())
        out.write(F.indices.astype("<i4").tobytes())
        out.write(F.data.astype("<f4").tobytes())
    F.toarray().astype("<f4").tofile(folder + "/dense.bin")


if __name__ == "__main__":
    main()
