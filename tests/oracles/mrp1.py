#!/usr/bin/env python3
"""Writer and reader of MRP1 wavelet model files, from scipy.sparse matrices and index arrays.

A model is an image side n and a list of parts (Mi, Ri, places): Mi and Ri scipy.sparse
matrices, places an integer array whose entries, read column-major, are the zero-based positions
in a slice's coefficient vector of the coefficients the columns of Mi multiply (a 1-D array is
one column).  Values are stored as float32.

    import mrp1
    mrp1.write_model(path, n, [(Mi, Ri, places), ...])
    n, parts = mrp1.read_model(path)

The record encoders take their fields one by one, so that a test can write a damaged record.

usage: mrp1.py dump FILE     (prints the sizes of each part of a model file)
"""
import struct
import sys

import numpy as np
import scipy.sparse as sp

TAG = b"MRP1"


def encode_sparse_fields(rows, cols, starts, row_index, values, n_ptr=None, nnz=None):
    """A sparse record from its fields; n_ptr and nnz default to the array lengths."""
    starts = np.asarray(starts, dtype="<i4")
    row_index = np.asarray(row_index, dtype="<i4")
    values = np.asarray(values, dtype="<f4")
    n_ptr = starts.size if n_ptr is None else n_ptr
    nnz = row_index.size if nnz is None else nnz
    return (struct.pack("<iiqq", rows, cols, n_ptr, nnz) + starts.tobytes() + row_index.tobytes()
            + values.tobytes())


def encode_sparse(matrix):
    """The compressed-column record of a scipy.sparse matrix (sorted, duplicates summed)."""
    csc = sp.csc_matrix(matrix, dtype=np.float32)
    csc.sum_duplicates()
    csc.sort_indices()
    rows, cols = csc.shape
    return encode_sparse_fields(rows, cols, csc.indptr, csc.indices, csc.data)


def encode_index_fields(rows, cols, entries):
    return struct.pack("<ii", rows, cols) + np.asarray(entries, dtype="<i4").tobytes()


def as_index_table(places):
    table = np.asarray(places)
    if table.ndim == 1:
        table = table.reshape(-1, 1)
    return table


def encode_index(places):
    table = as_index_table(places)
    rows, cols = table.shape
    return encode_index_fields(rows, cols, table.flatten(order="F"))


def encode_model(n, parts, part_count=None):
    """The whole file as bytes; part_count overrides the count written in the header."""
    count = len(parts) if part_count is None else part_count
    out = [TAG, struct.pack("<ii", n, count)]
    out += [encode_sparse(mi) for mi, _, _ in parts]
    out += [encode_sparse(ri) for _, ri, _ in parts]
    out += [encode_index(places) for _, _, places in parts]
    return b"".join(out)


def write_model(path, n, parts):
    with open(path, "wb") as f:
        f.write(encode_model(n, parts))


class _Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.at + size > len(self.data):
            raise ValueError("file ends inside a record")
        values = struct.unpack_from(fmt, self.data, self.at)
        self.at += size
        return values

    def array(self, dtype, count):
        size = 4 * count
        if count < 0 or self.at + size > len(self.data):
            raise ValueError("file ends inside a record")
        values = np.frombuffer(self.data, dtype=dtype, count=count, offset=self.at)
        self.at += size
        return values

    def sparse(self):
        rows, cols, n_ptr, nnz = self.take("<iiqq")
        if rows < 0 or cols < 0 or n_ptr != cols + 1:
            raise ValueError("inconsistent sparse record")
        starts = self.array("<i4", n_ptr)
        row_index = self.array("<i4", nnz)
        values = self.array("<f4", nnz)
        return sp.csc_matrix((values, row_index, starts), shape=(rows, cols))

    def index(self):
        rows, cols = self.take("<ii")
        return self.array("<i4", rows * cols).reshape((rows, cols), order="F")


def read_model(path):
    """(n, [(Mi, Ri, places), ...]) with csc_matrix float32 matrices and int32 tables."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != TAG:
        raise ValueError("not an MRP1 file")
    reader = _Reader(data)
    reader.at = 4
    n, count = reader.take("<ii")
    mi = [reader.sparse() for _ in range(count)]
    ri = [reader.sparse() for _ in range(count)]
    places = [reader.index() for _ in range(count)]
    return n, list(zip(mi, ri, places))


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "dump":
        sys.exit(__doc__)
    n, parts = read_model(sys.argv[2])
    print("n = %d, %d parts" % (n, len(parts)))
    for i, (mi, ri, places) in enumerate(parts):
        print("part %d: Mi %d x %d (%d values), Ri %d x %d (%d values), places %d x %d"
              % (i, *mi.shape, mi.nnz, *ri.shape, ri.nnz, *places.shape))


if __name__ == "__main__":
    main()
