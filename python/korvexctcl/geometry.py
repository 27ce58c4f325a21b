"""Where the pixels of the library's images lie, and the time window of the raw-to-image
pipeline, in SI units.

The back-projection puts pixel (row, col) of an n x n image at

    x = (col - h) * pitch,   y = (h - row) * pitch,   z = 0,   h = n // 2 + 1.5,

so row 0 is the top of the image (largest y) and the grid sits off a centred one, by 1.5
pixels for an odd n and 2 for an even one (the grid of the CPU back-projection plug-in): for
n = 333 and a 25 mm side, x runs from -12.60 to +12.37 mm.  The pipeline's pitch is
(far - near) / (n - 1).

The C layer keeps that grid.  A caller who wants the square centred on the origin, pixel
centres from -side/2 to +side/2 (``centred_axes``), hands the library sensor positions moved by
the grid's offset (``centred_sensors``): a pixel's distance from a moved sensor is then its
centred position's distance from the real one, so every pixel shows what lies at its centred
position.  The time window (near, far) is still taken from the real positions.

`recon_window` follows the pipeline's own window computation, so that a window the library
could not cut (one that starts before the recording's third sample, or holds fewer than two
resampled samples) is refused before the call.
"""
from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Tuple

import numpy as np

__all__ = ["pixel_axes", "image_extent", "ReconWindow", "recon_window", "window_for_field_of_view",
           "grid_offset", "centred_axes", "centred_extent", "centred_sensors"]

# The pipeline conditions every channel into a column of this many samples.
COLUMN_SAMPLES = 2048


def pixel_axes(n: int, pitch: float) -> Tuple[np.ndarray, np.ndarray]:
    """The x coordinate of every image column and the y coordinate of every image row (metres)."""
    half = n // 2 + 1.5
    index = np.arange(n, dtype=np.float64)
    return (index - half) * pitch, (half - index) * pitch


def image_extent(n: int, pitch: float, scale: float = 1.0) -> Tuple[float, float, float, float]:
    """(left, right, bottom, top) of the image's pixel edges, for imshow(origin="upper"),
    in metres times `scale` (1e3 for millimetres)."""
    x, y = pixel_axes(n, pitch)
    h = pitch / 2
    return ((x[0] - h) * scale, (x[-1] + h) * scale, (y[-1] - h) * scale, (y[0] + h) * scale)


def grid_offset(n: int) -> float:
    """How far, in pixels, the library's column c lies to the left of (and its row r above) the
    centred grid's: h - (n - 1) / 2 with h = n // 2 + 1.5 (1.5 for odd n, 2 for even n)."""
    return n // 2 + 1.5 - (n - 1) / 2


def centred_axes(n: int, pitch: float) -> Tuple[np.ndarray, np.ndarray]:
    """x per column and y per row (metres) of the grid centred on the origin: the pixel centres
    run from -(n - 1) pitch / 2 to +(n - 1) pitch / 2, row 0 at the top (largest y)."""
    index = np.arange(n, dtype=np.float64) - (n - 1) / 2
    return index * pitch, -index * pitch


def centred_extent(n: int, pitch: float, scale: float = 1.0) -> Tuple[float, float, float, float]:
    """(left, right, bottom, top) pixel edges of the centred grid, for imshow(origin="upper")."""
    half = n * pitch / 2 * scale
    return (-half, half, -half, half)


def centred_sensors(sensors: np.ndarray, n: int, pitch: float) -> np.ndarray:
    """Sensor positions (N, 2) or (N, 3), metres, moved so that the library's n x n grid of
    `pitch` images the centred grid of `centred_axes`: x by -offset pitch, y by +offset pitch
    (offset = `grid_offset`), z unchanged.  A new float64 array."""
    s = np.array(sensors, dtype=np.float64)
    if s.ndim != 2 or s.shape[1] not in (2, 3):
        raise ValueError(f"sensor positions must be (N, 2) or (N, 3), got shape {s.shape}")
    shift = grid_offset(n) * pitch
    # Library pixel (row, col) sits at x_c - shift, y_c + shift of centred pixel (x_c, y_c); the
    # distance to a sensor moved the same way is the centred pixel's distance to the real one.
    s[:, 0] -= shift
    s[:, 1] += shift
    return s


@dataclass(frozen=True)
class ReconWindow:
    """The raw samples first ... last the pipeline cuts out and the `count` samples per sensor
    it resamples them to."""

    first: int
    last: int
    count: int


def _trunc(value: float) -> int:
    return int(value)  # toward zero, as the library converts


def recon_window(near: float, far: float, fs: float, c: float, q: float, n: int) -> ReconWindow:
    """The pipeline's window for these parameters (distances in metres, fs in Hz, c in m/s)."""
    width = far - near
    kfc = fs / c
    e = (math.sqrt(2.0) - 1.0) * width * 0.5
    first = max(_trunc((near - e) * kfc + 0.5), 1)
    last = min(_trunc((far + e) * kfc + 0.5), COLUMN_SAMPLES)
    dt = width / (c * q * n)
    t_first, t_last = first / fs, last / fs

    def trim(m: int) -> int:
        nonlocal first, last, t_first, t_last
        steps = (t_last - t_first) / dt
        s = _trunc((steps - math.floor(steps) + m) * dt * fs + 0.5)
        if s % 2 != 0:
            last -= 1
            s -= 1
        last -= s // 2
        first += s // 2
        t_last, t_first = last / fs, first / fs
        return _trunc((t_last - t_first) / dt) + 1

    count = trim(0)
    if count % 4 != 0:
        count = trim(count % 4)
    return ReconWindow(first, last, count)


def window_for_field_of_view(sensors: np.ndarray, field_of_view: float) -> Tuple[float, float]:
    """near and far for a square image of side `field_of_view` centred on the origin: the
    distance d of the sensors from the origin (their mean) -/+ half the side.  Exact for rings
    and spheres about the origin; the pipeline itself widens the window by the image's
    half-diagonal."""
    d = float(np.mean(np.sqrt(np.sum(np.asarray(sensors, dtype=np.float64) ** 2, axis=1))))
    return d - field_of_view / 2, d + field_of_view / 2
