"""The raw-to-image pipeline as a checked set-up: sensors, acquisition and image, made once
and called on recording after recording (``DeconvInterpRecon2D``/``DeconvInterpRecon3D``)."""
from __future__ import annotations

import ctypes
import math
from typing import TYPE_CHECKING, Optional, Tuple

import numpy as np

from . import _checks, _native, geometry, limits
from ._native import Error

if TYPE_CHECKING:
    from .context import ArrayLike, Context

__all__ = ["Pipeline"]


class Pipeline:
    """A checked set-up of the raw-to-image pipeline: sensors, acquisition and image.

    Made by ``Context.pipeline``; calling it reconstructs ``(..., channels, samples)`` uint16
    recordings as ``Context.reconstruct`` does.  ``x`` and ``y`` are the pixel coordinates of
    the image's columns and rows in metres, ``pitch`` the pixel pitch, ``window`` the raw
    samples the pipeline cuts out.
    """

    def __init__(self, context: Context, sensors: ArrayLike, fs: float, c: float, n: int,
                 field_of_view: Optional[float] = None, *, near: Optional[float] = None,
                 far: Optional[float] = None, q: float = 1.0) -> None:
        self._rows, dims = _checks.sensor_rows(sensors)
        self.operation = "DeconvInterpRecon2D" if dims == 2 else "DeconvInterpRecon3D"
        context._require_open(self.operation)
        self.context = context
        self.fs = _checks.positive(fs, "fs", "Hz")
        self.c = _checks.positive(c, "c", "m/s")
        self.q = _checks.positive(q, "q", "samples per pixel")
        self.n = _checks.int_in_range(n, "n", 2, limits.MAX_IMAGE_SIDE)
        self.sensors = self._rows.shape[1]
        if self.sensors < 2:
            raise ValueError("the pipeline needs at least 2 sensors")
        if field_of_view is not None:
            if near is not None or far is not None:
                raise ValueError("give either field_of_view or near and far, not both")
            fov = _checks.positive(field_of_view, "field_of_view", "m")
            near, far = geometry.window_for_field_of_view(self._rows.T, fov)
        elif near is None or far is None:
            raise ValueError("give field_of_view, or near and far (metres)")
        self.near = _checks.finite_number(near, "near")
        self.far = _checks.finite_number(far, "far")
        if not self.far > self.near:
            raise ValueError(f"far ({self.far} m) must exceed near ({self.near} m)")
        self._check_window()
        self.pitch = (self.far - self.near) / (self.n - 1)
        self._axes: Optional[Tuple[np.ndarray, np.ndarray]] = None
        self._params = _native.ReconParams()
        p = self._params
        p.near_distance, p.far_distance = self.near, self.far
        p.c[0], p.fs, p.q = self.c, self.fs, self.q
        p.N, p.n = self.sensors, self.n
        self._params_ref = ctypes.byref(p)
        self._fn = _native.function(self.operation)

    def _check_window(self) -> None:
        # The pipeline cuts its window out of 2048 conditioned samples, starting two samples
        # ahead of the window's first, and resamples it to at least two samples.
        per_metre = self.fs / self.c
        reach = (math.sqrt(2.0) - 1.0) * (self.far - self.near) * 0.5
        low, high = self.near - reach, self.far + reach  # widened by the image's half-diagonal
        if abs(low) * per_metre > 2**30 or abs(high) * per_metre > 2**30:
            raise ValueError(f"the window of distances {low:.6g} ... {high:.6g} m lies far beyond the recording")
        window = geometry.recon_window(self.near, self.far, self.fs, self.c, self.q, self.n)
        if window.first < 2:
            raise ValueError(
                f"the window of distances {low:.6g} ... {high:.6g} m (near and far widened by the image's "
                f"half-diagonal) starts before the recording's third sample ({2 / per_metre:.6g} m at "
                f"{self.c} m/s and {self.fs} Hz); raise near or narrow the field of view"
            )
        if window.first >= window.last or window.count < 2:
            raise ValueError(
                f"the window of distances {low:.6g} ... {high:.6g} m holds too few of the pipeline's "
                f"{geometry.COLUMN_SAMPLES} samples at {self.fs} Hz (raw samples {window.first} ... "
                f"{window.last}, {window.count} after resampling)"
            )
        self.window = window

    @property
    def x(self) -> np.ndarray:
        """The x coordinate of every image column (metres)."""
        return self._pixel_axes()[0]

    @property
    def y(self) -> np.ndarray:
        """The y coordinate of every image row (metres)."""
        return self._pixel_axes()[1]

    def _pixel_axes(self) -> Tuple[np.ndarray, np.ndarray]:
        if self._axes is None:
            self._axes = geometry.pixel_axes(self.n, self.pitch)
        return self._axes

    def extent(self, scale: float = 1.0) -> Tuple[float, float, float, float]:
        """The images' pixel edges (left, right, bottom, top) in metres times `scale`."""
        return geometry.image_extent(self.n, self.pitch, scale)

    def __call__(self, raw: np.ndarray, *, power: ArrayLike = 0.0, out: Optional[np.ndarray] = None) -> np.ndarray:
        raw = _checks.frames_array(raw, "raw", limits.UINT16, "channels, samples")
        channels, raw_count = raw.shape[-2:]
        _checks.int_in_range(channels, "the number of channels", 1, limits.MAX_PIPELINE_CHANNELS)
        _checks.int_in_range(raw_count, "the number of raw samples", limits.MIN_RAW_SAMPLES, limits.MAX_RAW_SAMPLES)
        lead = raw.shape[:-2]
        powers = _checks.per_frame(power, lead, "power", "the unit of the normalisation")
        images = _checks.output_images(out, lead, self.n)
        _checks.refuse_overlap(images, "out", ("raw", raw))
        p = self._params
        self.context._channels = channels
        step_in, step_out = channels * raw_count * 2, self.n * self.n * 4
        raw_base, image_base, rows = raw.ctypes.data, images.ctypes.data, self._rows.ctypes.data
        context, fn, params = self.context, self._fn, self._params_ref
        for k, frame_power in enumerate(powers):
            with _native.reports() as lines:  # the record is shared by every caller of this pipeline
                context._require_open(self.operation)
                p.raw_count, p.channels, p.power[0] = raw_count, channels, frame_power
                if fn(image_base + k * step_out, raw_base + k * step_in, rows, params) != 0:
                    raise lines.error(self.operation)
        return images
