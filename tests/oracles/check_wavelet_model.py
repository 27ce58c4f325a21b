#!/usr/bin/env python3
"""Checks of the wavelet references in wavelet_model.py and of the model-file writer in mrp1.py:
one level against the defining sum written out, against pywt.dwt2 and against a Haar level
worked by hand; the tree's block order and sizes; a model applied by hand; the file layout and
a write-read round trip."""
import os
import struct
import sys
import tempfile
import unittest

import numpy as np
import pywt
import scipy.sparse as sp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mrp1  # noqa: E402
import wavelet_model as wm  # noqa: E402


def extended(x, j):
    """x~[j]: the half-point symmetric extension of x (x~[-1] = x[0], x~[n] = x[n - 1]), repeated."""
    n = len(x)
    p = j % (2 * n)
    return x[p] if p < n else x[2 * n - 1 - p]


def filter_along(x, f, axis):
    """Band value i = sum_k f[k] x~[2i + 1 - k] along one axis of a 2-D array."""
    x = np.moveaxis(np.asarray(x, dtype=np.float64), axis, 0)
    count = wm.band_size(x.shape[0], len(f))
    out = np.zeros((count,) + x.shape[1:])
    for i in range(count):
        for k in range(len(f)):
            out[i] += f[k] * np.array([extended(x[:, c], 2 * i + 1 - k) for c in range(x.shape[1])])
    return np.moveaxis(out, 0, axis)


def level_by_sums(x, lo, hi):
    # Rows first (along the second dimension), then columns; cH is high-pass along the first.
    low, high = filter_along(x, lo, 1), filter_along(x, hi, 1)
    return np.hstack([filter_along(low, lo, 0), filter_along(low, hi, 0),
                      filter_along(high, lo, 0), filter_along(high, hi, 0)])


class Level(unittest.TestCase):
    def test_equals_the_defining_sums(self):
        rng = np.random.default_rng(7)
        # Even and odd filter lengths; images shorter than the filter; single rows and columns.
        for h, w, length in [(5, 7, 2), (6, 4, 8), (1, 1, 8), (3, 2, 3), (9, 1, 5), (4, 6, 1), (2, 3, 12)]:
            with self.subTest(h=h, w=w, length=length):
                x = rng.standard_normal((h, w))
                lo, hi = rng.standard_normal(length), rng.standard_normal(length)
                got = wm.level(x, lo, hi)
                self.assertEqual(got.shape, (wm.band_size(h, length), 4 * wm.band_size(w, length)))
                np.testing.assert_allclose(got, level_by_sums(x, lo, hi), rtol=1e-12, atol=1e-12)

    def test_depth_one_is_one_dwt2_level_with_the_bands_side_by_side(self):
        wavelet = pywt.Wavelet("db4")
        x = np.random.default_rng(3).standard_normal((11, 8))
        cA, (cH, cV, cD) = pywt.dwt2(x, wavelet, mode="symmetric")
        got = wm.tree(x, 1, wavelet.dec_lo, wavelet.dec_hi)
        np.testing.assert_array_equal(got, np.hstack([cA, cH, cV, cD]))
        # Depth 0 and below count as 1.
        np.testing.assert_array_equal(wm.tree(x, 0, wavelet.dec_lo, wavelet.dec_hi), got)
        np.testing.assert_array_equal(wm.tree(x, -2, wavelet.dec_lo, wavelet.dec_hi), got)

    def test_haar_level_by_hand(self):
        s = 1 / np.sqrt(2)
        got = wm.level(np.array([[1.0, 2.0], [3.0, 4.0]]), [s, s], [-s, s])
        # cA = sum / 2; cH = (first row - second row) summed / 2; cV = (first column - second) / 2.
        np.testing.assert_allclose(got, [[5.0, -2.0, -1.0, 0.0]], atol=1e-15)


class Tree(unittest.TestCase):
    def test_blocks_are_numbered_by_the_bands_taken(self):
        wavelet = pywt.Wavelet("db4")
        lo, hi = wavelet.dec_lo, wavelet.dec_hi
        x = np.random.default_rng(5).standard_normal((64, 64))
        t = wm.tree(x, 2, lo, hi)
        # 64 x 64 with 8 taps: H(1) = 35, H(2) = 21; 16 leaves of 21 x 21.
        self.assertEqual(t.shape, (21, 16 * 21))
        self.assertEqual(wm.tree_size(64, 64, 2, 8), (21, 21, 7056))
        self.assertEqual(wm.wavedec2_length(64, 64, 2, 8), 5439)
        first = wm.bands(wm.level(x, lo, hi))
        leaves = np.hsplit(t, 16)
        for b1 in range(4):
            second = wm.bands(wm.level(first[b1], lo, hi))
            for b2 in range(4):
                np.testing.assert_array_equal(leaves[4 * b1 + b2], second[b2])

    def test_coefficients_read_the_tree_column_major(self):
        x = np.arange(12.0).reshape(3, 4)
        lo, hi = [0.5, 0.5], [-0.5, 0.5]
        t = wm.tree(x, 2, lo, hi)
        q = wm.coefficients(x, 2, lo, hi)
        self.assertEqual(q.size, wm.tree_size(3, 4, 2, 2)[2])
        rows = t.shape[0]
        for position in range(q.size):
            self.assertEqual(q[position], t[position % rows, position // rows])


class Model(unittest.TestCase):
    def test_images_of_a_model_worked_by_hand(self):
        # Part 0: z = x[3] + 2 x[1] into pixels 0 (+z) and 3 (-z); part 1: z = x[2] / 2 into pixel 1.
        parts = [(sp.csc_matrix([[1.0, 0.0, 2.0]]), sp.csc_matrix([[1.0], [0.0], [0.0], [-1.0]]), np.array([3, 0, 1])),
                 (sp.csc_matrix([[0.5]]), sp.csc_matrix([[0.0], [1.0], [0.0], [0.0]]), np.array([[2, 99]]))]
        x = np.array([10.0, 20.0, 30.0, 40.0])
        expected = np.array([[80.0, 0.0], [15.0, -80.0]])
        np.testing.assert_array_equal(wm.apply_model(2, parts, x), expected)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "m.mrp1")
            mrp1.write_model(path, 2, parts)
            n, read = mrp1.read_model(path)
            np.testing.assert_array_equal(wm.apply_model(n, read, x), expected)


class CommandLine(unittest.TestCase):
    def test_tree_and_recon_files(self):
        rng = np.random.default_rng(13)
        height, width, count, depth = 6, 5, 3, 2
        slices = rng.standard_normal((count, height, width)).astype(np.float32)
        lo, hi = rng.standard_normal(4), rng.standard_normal(4)
        size = wm.tree_size(height, width, depth, 4)[2]
        n = 3
        parts = [(sp.csc_matrix(rng.standard_normal((2, 4))), sp.csc_matrix(rng.standard_normal((n * n, 2))),
                  rng.integers(0, size, size=4))]
        with tempfile.TemporaryDirectory() as folder:
            slices.transpose(0, 2, 1).astype("<f4").tofile(folder + "/in.f32")  # column-major slices
            lo.astype("<f8").tofile(folder + "/lo.f64")
            hi.astype("<f8").tofile(folder + "/hi.f64")
            model = folder + "/m.mrp1"
            mrp1.write_model(model, n, parts)
            script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wavelet_model.py")
            args = [str(v) for v in (height, width, count, depth)]
            self.assertEqual(os.spawnv(os.P_WAIT, sys.executable, [sys.executable, script, "tree", folder] + args), 0)
            self.assertEqual(os.spawnv(os.P_WAIT, sys.executable,
                                       [sys.executable, script, "recon", folder, model] + args), 0)
            trees = np.fromfile(folder + "/tree.f64", dtype="<f8").reshape(count, size)
            images = np.fromfile(folder + "/images.f64", dtype="<f8").reshape(count, n * n)
        read = mrp1_parts_as_written(parts)
        for k in range(count):
            x = wm.coefficients(slices[k].astype(np.float64), depth, lo, hi)
            np.testing.assert_array_equal(trees[k], x)
            np.testing.assert_allclose(images[k], wm.apply_model(n, read, x).flatten(order="F"), rtol=1e-12)


def mrp1_parts_as_written(parts):
    """The parts with their values rounded to float32, as the file holds them."""
    return [(sp.csc_matrix(mi, dtype=np.float32), sp.csc_matrix(ri, dtype=np.float32), p) for mi, ri, p in parts]


class ModelFile(unittest.TestCase):
    def test_layout_of_one_part(self):
        mi = sp.csc_matrix((np.array([1.5, -2.0]), (np.array([0, 1]), np.array([2, 0]))), shape=(2, 3))
        ri = sp.csc_matrix((4, 2), dtype=np.float32)
        data = mrp1.encode_model(2, [(mi, ri, np.array([10, 20, 30]))])
        self.assertEqual(data[:4], b"MRP1")
        self.assertEqual(struct.unpack_from("<ii", data, 4), (2, 1))
        # Mi: rows, cols, nPtr, nnz, column starts, rows, values.
        self.assertEqual(struct.unpack_from("<iiqq", data, 12), (2, 3, 4, 2))
        self.assertEqual(struct.unpack_from("<4i2i2f", data, 36), (0, 1, 1, 2, 1, 0, -2.0, 1.5))
        ri_at = 36 + 4 * 4 + 8 * 2
        self.assertEqual(struct.unpack_from("<iiqq3i", data, ri_at), (4, 2, 3, 0, 0, 0, 0))
        places_at = ri_at + 24 + 12
        self.assertEqual(struct.unpack_from("<ii3i", data, places_at), (3, 1, 10, 20, 30))
        self.assertEqual(len(data), places_at + 8 + 12)

    def test_round_trip(self):
        rng = np.random.default_rng(11)
        parts = []
        for rows, cols in [(3, 5), (1, 1), (4, 0)]:
            dense = rng.standard_normal((rows, cols)) * (rng.random((rows, cols)) < 0.5)
            parts.append((sp.csc_matrix(dense), sp.csc_matrix(rng.standard_normal((9, rows))),
                          rng.integers(0, 100, size=(cols, 2))))
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "m.mrp1")
            mrp1.write_model(path, 3, parts)
            n, read = mrp1.read_model(path)
        self.assertEqual(n, 3)
        self.assertEqual(len(read), len(parts))
        for (mi, ri, places), (mi2, ri2, places2) in zip(parts, read):
            np.testing.assert_array_equal(mi2.toarray(), mi.toarray().astype(np.float32))
            np.testing.assert_array_equal(ri2.toarray(), ri.toarray().astype(np.float32))
            np.testing.assert_array_equal(places2, places)


if __name__ == "__main__":
    unittest.main()
