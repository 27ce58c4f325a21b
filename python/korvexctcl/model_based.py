"""Model-based reconstruction: eight frames at once through the acoustic model of a ring array.

``Context.mbr(...)`` prepares the model (``PrepareMBR``: the sensor response, the time and
angle grid, the model matrix built or loaded from a file, the device product) and returns a
``ModelBased`` object that reconstructs batches of eight frames (``ReconMBR``: conditioning,
deconvolution and resampling of each frame, then eight least-squares problems solved together
by LSQR on the device).

The model's half forms rely on the ring's mirror symmetry: projection p and projection
N - 1 - p must be mirror images about the y axis, that is angle[p] + angle[N - 1 - p] = pi
(mod 2 pi), which holds for N evenly spaced sensors starting at pi / N - pi / 2
(``mirror_ring_angles``).  The library refuses other orderings.

Units are SI here; the library gets millimetres, microseconds and megahertz, one consistent
system in which its band-limiting filters take their cut-offs in MHz.
"""
from __future__ import annotations

import ctypes
import math
import os
from pathlib import Path
from typing import Optional, Sequence, Union

import numpy as np

from . import _checks, _native, model_cache
from ._native import Error

__all__ = ["ModelBased", "mirror_ring_angles"]

FRAMES = 8
_MM, _US, _MHZ = 1e3, 1e-6, 1e-6  # metres -> mm, per second -> per microsecond, Hz -> MHz


def mirror_ring_angles(count: int) -> np.ndarray:
    """The angles (radians) of ``count`` evenly spaced ring sensors arranged as mirror pairs:
    pi / count - pi / 2 + 2 pi i / count."""
    count = int(count)
    if count < 2 or count % 2:
        raise ValueError(f"the ring needs an even number of sensors, got {count}")
    return math.pi / count - math.pi / 2 + 2 * math.pi * np.arange(count) / count


class ModelBased:
    """A prepared model-based reconstruction; call it with eight frames of raw recordings.

    Made by ``Context.mbr``; ``close()`` (or the context's closing) releases it.
    """

    def __init__(self, context, angles, radius, fs, c, n, near, far, q, impulse, f_low, f_high,
                 model_file, work_group_size) -> None:
        self._context = context
        self.n = _checks.int_in_range(n, "n", 2, 46340)
        if self.n % 2:
            raise ValueError(f"n must be even for the model-based reconstruction, got {self.n}")
        self.angles = np.ascontiguousarray(np.asarray(angles, dtype=np.float64))
        if self.angles.ndim != 1 or self.angles.size < 2 or not np.isfinite(self.angles).all():
            raise ValueError("angles must be a 1-D array of at least two finite values (radians)")
        self.channels = int(self.angles.size)
        self.radius = _checks.positive(radius, "radius", "m")
        self.fs = _checks.positive(fs, "fs", "Hz")
        self.c = _checks.positive(c, "c", "m/s")
        self.near = _checks.non_negative(near, "near", "m")
        self.far = _checks.positive(far, "far", "m")
        if not self.near < self.far:
            raise ValueError(f"near ({near} m) must lie below far ({far} m)")
        self.q = _checks.positive(q, "q", "samples per pixel")
        self._radius_mm = np.array([self.radius * _MM], dtype=np.float64)
        self._impulse = None
        record = _native.BPSetupParams()
        if impulse is not None:
            self._impulse = np.ascontiguousarray(np.asarray(impulse, dtype=np.float64))
            if self._impulse.shape != (2030,) or not np.isfinite(self._impulse).all():
                raise ValueError("impulse must hold 2030 finite samples (1-D)")
            record.impulse = self._impulse.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
            record.impulse_length = 2030
        record.radius = self._radius_mm.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
        record.angles = self.angles.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
        record.f_low, record.f_high = f_low * _MHZ, f_high * _MHZ
        record.fs = self.fs * _MHZ
        record.c = self.c * _MM * _US
        record.q = self.q
        record.near_distance, record.far_distance = self.near * _MM, self.far * _MM
        record.radius_rows = record.radius_cols = 1
        record.angle_count = record.channels = record.sensors = self.channels
        record.n = self.n
        record.radii_count = 1
        record.work_group_size = int(work_group_size)
        self._record = record
        if model_file is False:
            path = None
        elif model_file is None:
            path = model_cache.default_model_path(model_cache.model_name(
                n=record.n, fs=record.fs, c=record.c, q=record.q, near=record.near_distance,
                far=record.far_distance, radius=float(self._radius_mm[0]), angles=self.angles,
                sensors=record.sensors))
        elif isinstance(model_file, (str, bytes, os.PathLike)):
            path = Path(os.fsdecode(model_file))
        else:
            raise ValueError(f"model_file must be a path, None (the cache) or False (no file), got {model_file!r}")
        self.model_file: Optional[Path] = path
        self._prepare(path)
        self._open = True

    def _prepare(self, path: Optional[Path]) -> None:
        # The library loads a model file that exists (refusing one made for another geometry,
        # by its geometry record); a new model is saved under a temporary name and renamed when
        # complete, and one that cannot be saved (a full disk) is used all the same.
        _native.call("PrepareMBR", ctypes.byref(self._record), None if path is None else os.fsencode(path))

    @property
    def pitch(self) -> float:
        """Pixel pitch in metres: the image spans far - near over n pixels' centres."""
        return (self.far - self.near) / (self.n - 1)

    def __call__(self, raw: np.ndarray, c: Union[float, Sequence[float], None] = None,
                 power: Union[float, Sequence[float]] = 0.0, maxit: int = 0,
                 out: Optional[np.ndarray] = None) -> np.ndarray:
        """Eight frames ``(8, channels, samples)`` uint16 to images ``(8, n, n)`` indexed
        [row, col], row 0 at the top (y = ((n-1)/2 - row) pitch, x = (col - (n-1)/2) pitch).

        c: speed of sound of each frame (m/s; one number for all; None: the prepared one).
        power: divisor of each frame, 0 for none.  maxit: LSQR's iteration limit, 0 for
        min(n², 20).
        """
        if not self._open:
            raise Error("ReconMBR", "the model-based reconstruction was closed")
        raw = _checks.frames_array(raw, "raw", np.dtype(np.uint16), "channels, samples")
        if raw.ndim != 3 or raw.shape[0] != FRAMES or raw.shape[1] != self.channels:
            raise ValueError(f"raw must be ({FRAMES}, {self.channels}, samples) uint16, got {raw.shape}")
        if not 151 <= raw.shape[2] <= 2048:
            raise ValueError(f"raw must hold 151 ... 2048 samples per channel, got {raw.shape[2]}")
        params = _native.ReconParams()
        params.near_distance, params.far_distance = self.near * _MM, self.far * _MM
        speeds = np.broadcast_to(np.asarray(self.c if c is None else c, dtype=np.float64), (FRAMES,))
        powers = np.broadcast_to(np.asarray(power, dtype=np.float64), (FRAMES,))
        if not (np.isfinite(speeds).all() and (speeds > 0).all()):
            raise ValueError("c must be finite and above zero (m/s)")
        if not np.isfinite(powers).all():
            raise ValueError("power must be finite")
        for f in range(FRAMES):
            params.c[f] = speeds[f] * _MM * _US
            params.power[f] = powers[f]
        params.fs, params.q = self.fs * _MHZ, self.q
        params.raw_count, params.channels = raw.shape[2], self.channels
        params.N, params.n = self.channels, self.n
        params.maxit = _checks.int_in_range(maxit, "maxit", 0, 2**31 - 1)
        images = _checks.output_images(out, (FRAMES,), self.n)
        _checks.refuse_overlap(images, "out", ("raw", raw))
        _native.call("ReconMBR", images.ctypes.data, raw.ctypes.data, ctypes.byref(params))
        return images

    def close(self) -> None:
        """Releases the prepared model (``ReleaseMBR``)."""
        if self._open and _native.context_exists():
            _native.call("ReleaseMBR")
        self._open = False
