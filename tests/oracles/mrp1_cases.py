#!/usr/bin/env python3
"""The model files of the model-reader and plug-in tests: valid models with their contents as the
readers must deliver them, and damaged variants of one small model.

usage: mrp1_cases.py DIR NAME [NAME ...]

Writes DIR/NAME.mrp1 for each case.  For a valid case it also writes what a reader must produce:
  DIR/NAME.mat             n, Mi, Ri (cells of sparse matrices) and places (cell, zero-based),
                           for the plug-in tests;
  DIR/NAME.sizes.i32       n, partCount, then per part Mi rows, cols, nnz, Ri rows, cols, nnz,
                           places rows, cols;
  DIR/NAME.p<i>.<array>    per part, raw little-endian arrays: Mi_rows_ptr, Mi_rows_col,
                           Mi_rows_val, Ri_rows_ptr, Ri_rows_col, Ri_rows_val (the row-compressed
                           forms from SciPy), Mi_col_ptr, Mi_col_row, Mi_col_val (the column
                           form), places (flat, column-major) and MiIdx (places of the columns of
                           the row-ordered values), int32 or float32.
`DIR/list` names every case.
"""
import os
import sys

import numpy as np
import scipy.io as sio
import scipy.sparse as sp

import mrp1

INT32_MAX = 0x7FFFFFFF


# ---- valid models ------------------------------------------------------------------------------

def example():
    """Two parts.  Part 0: places 10, 20, 30 and a 2 x 3 Mi with values at (0, 2) and (1, 0), so
    its row-ordered places are [30, 10].  Part 1: places 0 and 5."""
    n = 2
    mi0 = sp.csc_matrix((np.array([1.5, -2.0]), (np.array([0, 1]), np.array([2, 0]))), shape=(2, 3))
    ri0 = sp.csc_matrix(np.array([[1.0, 0.0], [0.0, 2.0], [0.5, 0.0], [0.0, -1.0]]))
    mi1 = sp.csc_matrix(np.array([[0.25, 4.0]]))
    ri1 = sp.csc_matrix(np.array([[3.0], [0.0], [0.0], [7.0]]))
    return n, [(mi0, ri0, np.array([10, 20, 30])), (mi1, ri1, np.array([0, 5]))]


def random_model():
    """Three parts of different sizes, with empty rows and columns, and places tables of two
    columns and with more entries than Mi has columns."""
    rng = np.random.default_rng(20240611)

    def sparse_random(rows, cols, density):
        dense = rng.standard_normal((rows, cols)).astype(np.float32)
        dense[rng.random((rows, cols)) >= density] = 0
        return dense

    n = 5
    parts = []
    for rows, cols, table_shape in [(4, 6, (6, 1)), (7, 3, (2, 3)), (1, 9, (3, 4))]:
        mi = sparse_random(rows, cols, 0.4)
        mi[:, cols - 1] = 0  # an empty last column
        ri = sparse_random(n * n, rows, 0.3)
        ri[n * n - 1, :] = 0  # an empty last pixel row
        places = rng.integers(0, 5000, size=table_shape, dtype=np.int32)
        parts.append((sp.csc_matrix(mi), sp.csc_matrix(ri), places))
    return n, parts


def empty():
    return 3, []


def nnz0():
    """A part whose Mi holds no values: all its column starts are 0."""
    n = 2
    mi = sp.csc_matrix((3, 4), dtype=np.float32)
    ri = sp.csc_matrix(np.array([[1.0, 0, 0], [0, 0, 0], [0, 0, 2.0], [0, 0, 0]]))
    return n, [(mi, ri, np.arange(4))]


VALID = {"example": example, "random": random_model, "empty": empty, "nnz0": nnz0}


# ---- damaged variants of one model -------------------------------------------------------------
#
# The base has two parts.  Mi(0) is 3 x 3 with two values in its first column; Ri(1) is the
# record the truncations cut into.

def base_fields():
    n = 2
    mi = [dict(rows=3, cols=3, starts=[0, 2, 2, 3], row_index=[0, 2, 1], values=[1.0, 2.0, 3.0]),
          dict(rows=2, cols=2, starts=[0, 1, 2], row_index=[1, 0], values=[4.0, 5.0])]
    ri = [dict(rows=4, cols=3, starts=[0, 1, 2, 3], row_index=[0, 1, 3], values=[1.0, 1.0, 1.0]),
          dict(rows=4, cols=2, starts=[0, 2, 3], row_index=[0, 3, 2], values=[0.5, 0.25, 2.0])]
    places = [dict(rows=3, cols=1, entries=[4, 8, 15]), dict(rows=1, cols=2, entries=[16, 23])]
    return dict(n=n, count=2, Mi=mi, Ri=ri, places=places)


def encode_fields(f):
    out = [mrp1.TAG, np.array([f["n"], f["count"]], dtype="<i4").tobytes()]
    offsets = {}
    for kind in ("Mi", "Ri"):
        for i, r in enumerate(f[kind]):
            offsets[(kind, i)] = sum(len(b) for b in out)
            out.append(mrp1.encode_sparse_fields(r["rows"], r["cols"], r["starts"], r["row_index"], r["values"],
                                                 r.get("n_ptr"), r.get("nnz")))
    for i, r in enumerate(f["places"]):
        offsets[("places", i)] = sum(len(b) for b in out)
        out.append(mrp1.encode_index_fields(r["rows"], r["cols"], r["entries"]))
    return b"".join(out), offsets


def edited(edit):
    def make():
        f = base_fields()
        edit(f)
        return encode_fields(f)[0]
    return make


def cut(record, extra):
    """The base file cut `extra` bytes into `record` (None: the file's start; negative extra:
    counted back from the record's end)."""
    def make():
        data, offsets = encode_fields(base_fields())
        if record is None:
            return data[:extra]
        keys = list(offsets)
        following = keys.index(record) + 1
        end = offsets[keys[following]] if following < len(keys) else len(data)
        return data[:(offsets[record] if extra >= 0 else end) + extra]
    return make


def tag(replacement):
    def make():
        return replacement + encode_fields(base_fields())[0][4:]
    return make


def setter(path, value):
    """Sets f[kind][part][field] (or f[field]) to value."""
    def edit(f):
        target = f
        for key in path[:-1]:
            target = target[key]
        target[path[-1]] = value(target) if callable(value) else value
    return edit


def both(*edits):
    def edit(f):
        for e in edits:
            e(f)
    return edit


def swap_first_rows(f):
    f["Mi"][0]["row_index"] = [2, 0, 1]


DAMAGED = {
    # Tags: each byte, and the lower-case word.
    "tag_byte0": tag(b"XRP1"), "tag_byte1": tag(b"MXP1"), "tag_byte2": tag(b"MRX1"), "tag_byte3": tag(b"MRP2"),
    "tag_lower": tag(b"mrp1"),
    # Header.
    "cut_tag": cut(None, 2),
    "cut_header": cut(None, 8),           # tag and n only
    "negative_n": edited(setter(["n"], -2)),
    "negative_parts": edited(setter(["count"], -1)),
    "parts_inflated": edited(setter(["count"], INT32_MAX)),
    "n_inflated": edited(setter(["n"], INT32_MAX)),
    # Sizes of the sparse records.
    "mi_negative_rows": edited(setter(["Mi", 0, "rows"], -3)),
    "ri_negative_cols": edited(setter(["Ri", 1, "cols"], -1)),
    "mi_negative_nnz": edited(setter(["Mi", 0, "nnz"], -1)),
    "mi_nptr": edited(setter(["Mi", 1, "n_ptr"], 4)),
    "mi_nnz_inflated": edited(setter(["Mi", 0, "nnz"], INT32_MAX)),
    "mi_nnz_beyond_int32": edited(setter(["Mi", 0, "nnz"], 1 << 40)),
    "mi_cols_inflated": edited(both(setter(["Mi", 0, "cols"], INT32_MAX), setter(["Mi", 0, "n_ptr"], 1 << 31))),
    "mi_rows_inflated": edited(setter(["Mi", 0, "rows"], INT32_MAX)),
    "ri_rows_inflated": edited(setter(["Ri", 0, "rows"], INT32_MAX)),
    "ri_rows": edited(setter(["Ri", 0, "rows"], 5)),
    "ri_cols": edited(both(setter(["Ri", 0, "cols"], 2), setter(["Ri", 0, "starts"], [0, 1, 3]))),
    # Arrays of the sparse records.
    "mi_first_start": edited(setter(["Mi", 0, "starts"], [1, 2, 2, 3])),
    "mi_starts_order": edited(setter(["Mi", 0, "starts"], [0, 2, 1, 3])),
    "mi_start_beyond": edited(setter(["Mi", 0, "starts"], [0, 2, 4, 3])),
    "mi_last_start": edited(setter(["Mi", 0, "starts"], [0, 2, 2, 2])),
    "mi_row_high": edited(setter(["Mi", 0, "row_index"], [0, 3, 1])),
    "mi_row_negative": edited(setter(["Mi", 0, "row_index"], [0, 2, -1])),
    "mi_rows_unsorted": edited(swap_first_rows),
    "mi_rows_repeated": edited(setter(["Mi", 0, "row_index"], [2, 2, 1])),
    "ri_row_high": edited(setter(["Ri", 1, "row_index"], [0, 4, 2])),
    # Index records.
    "places_short": edited(both(setter(["places", 0, "rows"], 2), setter(["places", 0, "entries"], [4, 8]))),
    "places_negative_rows": edited(setter(["places", 1, "rows"], -1)),
    "places_rows_inflated": edited(setter(["places", 1, "rows"], INT32_MAX)),
    "places_cols_inflated": edited(setter(["places", 0, "cols"], INT32_MAX)),
    # Truncations.
    "cut_ri0": cut(("Ri", 0), 30),              # inside the column starts of the first Ri
    "cut_ri1_header": cut(("Ri", 1), 10),
    "cut_ri1_starts": cut(("Ri", 1), 26),
    "cut_ri1_values": cut(("Ri", 1), -2),
    "cut_places_end": cut(("places", 1), -1),
}


def write_expected(folder, name, n, parts):
    def raw(suffix, array, dtype):
        np.asarray(array, dtype=dtype).tofile(os.path.join(folder, "%s.%s" % (name, suffix)))

    sizes = [n, len(parts)]
    for i, (mi, ri, places) in enumerate(parts):
        table = mrp1.as_index_table(places)
        sizes += [*mi.shape, mi.nnz, *ri.shape, ri.nnz, *table.shape]
        for label, matrix in (("Mi", mi), ("Ri", ri)):
            rows = sp.csr_matrix(matrix, dtype=np.float32)
            rows.sort_indices()
            raw("p%d.%s_rows_ptr" % (i, label), rows.indptr, "<i4")
            raw("p%d.%s_rows_col" % (i, label), rows.indices, "<i4")
            raw("p%d.%s_rows_val" % (i, label), rows.data, "<f4")
        cols = sp.csc_matrix(mi, dtype=np.float32)
        cols.sort_indices()
        raw("p%d.Mi_col_ptr" % i, cols.indptr, "<i4")
        raw("p%d.Mi_col_row" % i, cols.indices, "<i4")
        raw("p%d.Mi_col_val" % i, cols.data, "<f4")
        flat = table.flatten(order="F")
        raw("p%d.places" % i, flat, "<i4")
        mi_rows = sp.csr_matrix(mi)
        mi_rows.sort_indices()
        raw("p%d.MiIdx" % i, flat[mi_rows.indices], "<i4")
    raw("sizes.i32", sizes, "<i4")

    def cells(items):
        c = np.empty((len(items), 1), dtype=object)
        for k, item in enumerate(items):
            c[k, 0] = item
        return c

    # What the plug-in returns, apart from the 1 it adds to every place: double values of the
    # float32 file values.
    sio.savemat(os.path.join(folder, name + ".mat"), {
        "n": float(n),
        "Mi": cells([sp.csc_matrix(mi, dtype=np.float32).astype(np.float64) for mi, _, _ in parts]),
        "Ri": cells([sp.csc_matrix(ri, dtype=np.float32).astype(np.float64) for _, ri, _ in parts]),
        "places": cells([mrp1.as_index_table(p).astype(np.float64) for _, _, p in parts]),
    })


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    folder = sys.argv[1]
    for name in sys.argv[2:]:
        path = os.path.join(folder, name + ".mrp1")
        if name in VALID:
            n, parts = VALID[name]()
            mrp1.write_model(path, n, parts)
            write_expected(folder, name, n, parts)
        elif name in DAMAGED:
            with open(path, "wb") as f:
                f.write(DAMAGED[name]())
        else:
            sys.exit("unknown case " + name)
    with open(os.path.join(folder, "list"), "w") as f:
        f.write("\n".join(list(VALID) + list(DAMAGED)) + "\n")


if __name__ == "__main__":
    main()
