"""Bilinear resampling oracle for the "interp2d" kernel.

Usage: bilinear.py input.f32 in_width in_height out_width out_height output.f64

The input is a row-major float32 array (element (x, y) at y * width + x).  Output pixel (x, y)
samples the input at (x * sx, y * sy) with sx = (in_width - 1) / (out_width - 1) computed in
float32, as the kernel's contract fixes; the positions are formed in float32 too (the kernel's
arithmetic), the interpolation itself in float64, neighbours clamped to the edge.
"""
import sys

import numpy as np


def main():
    src, iw, ih, ow, oh, dst = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
    a = np.fromfile(src, dtype=np.float32).reshape(ih, iw).astype(np.float64)
    sx = np.float32(iw - 1) / np.float32(ow - 1)
    sy = np.float32(ih - 1) / np.float32(oh - 1)
    px = (np.arange(ow, dtype=np.float32) * sx).astype(np.float64)
    py = (np.arange(oh, dtype=np.float32) * sy).astype(np.float64)
    x0 = np.floor(px).astype(np.int64)
    y0 = np.floor(py).astype(np.int64)
    fx = px - x0
    fy = py - y0
    x1 = np.clip(x0 + 1, 0, iw - 1)
    y1 = np.clip(y0 + 1, 0, ih - 1)
    x0 = np.clip(x0, 0, iw - 1)
    y0 = np.clip(y0, 0, ih - 1)
    top = a[np.ix_(y0, x0)] * (1 - fx) + a[np.ix_(y0, x1)] * fx
    bottom = a[np.ix_(y1, x0)] * (1 - fx) + a[np.ix_(y1, x1)] * fx
    out = top * (1 - fy)[:, None] + bottom * fy[:, None]
    out.astype(np.float64).tofile(dst)


if __name__ == "__main__":
    main()
