"""Model-based reconstruction through the acoustic model of a ring array.

``Context.mbr(...)`` prepares the model (``PrepareMBR``: the sensor response, the time and
angle grid, the model matrix built or loaded from a file, the device product) and returns a
``ModelBased`` object that reconstructs any number of frames, eight at a time on the device
(``ReconMBR``: conditioning, deconvolution and resampling of each frame, then eight
least-squares problems solved together by LSQR; ``ReconMBRWithOptions`` for the damped and the
non-negative solvers and the per-frame outputs).

The model's half forms rely on the ring's mirror symmetry: projection p and projection
N - 1 - p must be mirror images about the y axis, that is angle[p] + angle[N - 1 - p] = pi
(mod 2 pi), which holds for N evenly spaced sensors starting at pi / N - pi / 2
(``mirror_ring_angles``).  The library refuses other orderings.  The half forms also need an
even image side: an odd n is served by the model of n + 1 pixels on a field one pitch wider (the
same pitch), whose pixel centres lie half a pixel off the odd grid's in x and in y; each odd-grid
pixel is the mean of the four even-grid pixels around it (bilinear interpolation at the
midpoints).  That costs half a pixel of smoothing in each direction (the response to a point
is widened by a [1/2, 1/2] kernel per axis) and no shift.

Units are SI here; the library gets millimetres, microseconds and megahertz, one consistent
system in which its band-limiting filters take their cut-offs in MHz.
"""
from __future__ import annotations

import contextlib
import ctypes
import logging
import math
import os
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator, Optional, Sequence, Union

import numpy as np

from . import _checks, _native, model_cache
from ._native import Error

__all__ = ["ModelBased", "SolveRecord", "LCurve", "mirror_ring_angles", "lcurve_corner"]

FRAMES = 8
_MM, _US, _MHZ = 1e3, 1e-6, 1e-6  # metres -> mm, per second -> per microsecond, Hz -> MHz
SOLVERS = {"lsqr": 0, "damped": 1, "non_negative": 2}
BANDS = {"set-up": 0, "no_high_pass": 1, "model": 2}
_FLT_EPSILON = float(np.finfo(np.float32).eps)
# Whose model the library holds, and in which device context (closing one drops its model).
_prepared: "Optional[tuple]" = None


def _context_pointer() -> Optional[int]:
    return ctypes.c_void_p.in_dll(_native.library(), "KorvexGpu").value

Numbers = Union[float, Sequence[float], np.ndarray, None]


def mirror_ring_angles(count: int) -> np.ndarray:
    """The angles (radians) of ``count`` evenly spaced ring sensors arranged as mirror pairs:
    pi / count - pi / 2 + 2 pi i / count."""
    count = int(count)
    if count < 2 or count % 2:
        raise ValueError(f"the ring needs an even number of sensors, got {count}")
    return math.pi / count - math.pi / 2 + 2 * math.pi * np.arange(count) / count


@dataclass
class SolveRecord:
    """The per-frame outputs of the last reconstruction through ``ReconMBRWithOptions``, each
    array of the frames' leading shape.

    flags: LSQR's outcome, 0 converged, 1 iteration limit, 2 condition limit, 3 stagnated;
    nn_flags: the projected gradient's, 0 converged, 1 iteration limit (solver "non_negative").
    residual_norm ||A x - b|| and solution_norm ||x|| in the model's units; damping_used the λ of
    each frame; model_norm the estimate of ||A|| (0 when no solve needed it)."""

    solver: str
    band: str
    iterations: np.ndarray
    flags: np.ndarray
    relative_residual: np.ndarray
    residual_norm: np.ndarray
    solution_norm: np.ndarray
    damping_used: np.ndarray
    nn_iterations: np.ndarray
    nn_flags: np.ndarray
    model_norm: float


@dataclass
class LCurve:
    """Damped LSQR of one frame at each λ in ``damping`` (ascending as given): the residual and
    solution norms, the signed curvature of (log residual, log solution) at each point
    (``lcurve_corner``; NaN at the ends and where the curve has not yet moved) and the λ at the
    corner (``corner``, index ``corner_index``); model_norm the estimate of ||A|| when one was
    made (0 otherwise: explicit λ need none)."""

    damping: np.ndarray
    residual_norm: np.ndarray
    solution_norm: np.ndarray
    curvature: np.ndarray
    corner: float
    corner_index: int
    model_norm: float


def lcurve_corner(residual_norm: np.ndarray, solution_norm: np.ndarray, shortest: float = 1e-3) -> np.ndarray:
    """The signed curvature of the polyline (log residual_norm, log solution_norm) at each
    interior point, each log axis first scaled to the unit range over the curve (so that the
    corner does not depend on the units of either norm): the curvature of the circle through
    the point and its two neighbours (Menger curvature: 4 x the triangle's area over the
    product of its sides), positive where the curve turns counter-clockwise, as an L-curve does
    at its corner (from falling steeply to running flat as λ grows).  It needs no
    parametrisation by λ, so unevenly spaced λ (λ = 0 included) are fine.  A point with a
    neighbour closer than `shortest` (in the unit square) gets NaN: there the float norms'
    rounding, not the curve, would set the curvature (the flat start of small λ).  The ends are
    NaN."""
    x = np.log(np.asarray(residual_norm, dtype=np.float64))
    y = np.log(np.asarray(solution_norm, dtype=np.float64))
    for v in (x, y):
        span = v.max() - v.min()
        v -= v.min()
        if span > 0:
            v /= span
    k = np.full(x.shape, np.nan)
    for i in range(1, x.size - 1):
        ax, ay = x[i] - x[i - 1], y[i] - y[i - 1]
        bx, by = x[i + 1] - x[i], y[i + 1] - y[i]
        first, second = math.hypot(ax, ay), math.hypot(bx, by)
        if min(first, second) < shortest:
            continue
        k[i] = 2.0 * (ax * by - ay * bx) / (first * second * math.hypot(ax + bx, ay + by))
    return k


@contextlib.contextmanager
def _printing(verbose: bool) -> Iterator[None]:
    """With verbose, the library's lines of the block are also printed on standard output: a
    StreamHandler on the ``korvexctcl`` logger at DEBUG (its level lowered for the block)."""
    if not verbose:
        yield
        return
    handler = logging.StreamHandler(sys.stdout)
    handler.setLevel(logging.DEBUG)
    handler.setFormatter(logging.Formatter("%(message)s"))
    level = _native.LOGGER.level
    _native.LOGGER.addHandler(handler)
    _native.LOGGER.setLevel(logging.DEBUG)
    try:
        yield
    finally:
        _native.LOGGER.setLevel(level)
        _native.LOGGER.removeHandler(handler)
        handler.flush()


def _half_pixel_down(even: np.ndarray, out: np.ndarray) -> None:
    """The odd grid from the one a pixel larger: each pixel the mean of the four around it."""
    np.add(even[..., :-1, :-1], even[..., 1:, :-1], out=out)
    out += even[..., :-1, 1:]
    out += even[..., 1:, 1:]
    out *= 0.25


class ModelBased:
    """A prepared model-based reconstruction; call it with frames of raw recordings.

    Made by ``Context.mbr``; ``close()`` (or the context's closing) releases it.  ``n`` is the
    image side asked for; ``model_n`` the model's (n + 1 for odd n, see the module).
    ``last_solve`` holds the per-frame outputs of the last call through the options (None after
    a call of ``ReconMBR``, which gives none).  The library holds one prepared model at a time:
    calling an object whose model a later ``Context.mbr`` replaced prepares it again first.
    """

    def __init__(self, context, angles, radius, fs, c, n, near, far, q, impulse, f_low, f_high,
                 model_file, work_group_size) -> None:
        self._context = context
        self.n = _checks.int_in_range(n, "n", 2, 46339)
        self.model_n = self.n + self.n % 2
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
        # An odd side: the even model's field is one pitch wider, half a pitch at each side.
        half = 0.5 * self.pitch if self.n % 2 else 0.0
        self._model_near, self._model_far = self.near - half, self.far + half
        if self._model_near < 0:
            raise ValueError(f"near ({near} m) must be at least half a pitch ({half} m) for an odd n")
        self.last_solve: Optional[SolveRecord] = None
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
        record.near_distance, record.far_distance = self._model_near * _MM, self._model_far * _MM
        record.radius_rows = record.radius_cols = 1
        record.angle_count = record.channels = record.sensors = self.channels
        record.n = self.model_n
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
        global _prepared
        with _native.LOCK:
            _prepared = None
            _native.call("PrepareMBR", ctypes.byref(self._record), None if path is None else os.fsencode(path))
            _prepared = (self, _context_pointer())

    def _ensure_prepared(self) -> None:
        # The library holds one prepared model: a later Context.mbr replaced this one's, which
        # is prepared again (loaded from its file, or built anew without one).
        if _prepared != (self, _context_pointer()) and _native.context_exists():
            self._prepare(self.model_file)

    @property
    def pitch(self) -> float:
        """Pixel pitch in metres: the image spans far - near over n pixels' centres."""
        return (self.far - self.near) / (self.n - 1)

    # -- the call -------------------------------------------------------------------------

    def _per_frame(self, values: Numbers, lead, name: str) -> np.ndarray:
        try:
            return np.broadcast_to(np.asarray(values, dtype=np.float64), lead).reshape(-1)
        except ValueError:
            raise ValueError(f"{name} must be one value or broadcast to the frames' shape {lead}, "
                             f"got shape {np.shape(values)}") from None

    def _params(self, samples: int, speeds: np.ndarray, powers: np.ndarray, maxit: int) -> "_native.ReconParams":
        params = _native.ReconParams()
        params.near_distance, params.far_distance = self._model_near * _MM, self._model_far * _MM
        for f in range(FRAMES):
            params.c[f] = speeds[f] * _MM * _US
            params.power[f] = powers[f]
        params.fs, params.q = self.fs * _MHZ, self.q
        params.raw_count, params.channels = samples, self.channels
        params.N, params.n = self.channels, self.model_n
        params.maxit = maxit
        return params

    @staticmethod
    def _tolerance(value: float, name: str) -> float:
        value = float(value)
        if not (value == 0.0 or _FLT_EPSILON <= value < 1.0):
            raise ValueError(f"{name} must be 0 (the default) or lie in [{_FLT_EPSILON:g}, 1), got {value}")
        return value

    def __call__(self, raw: np.ndarray, c: Numbers = None, power: Numbers = 0.0, maxit: int = 0,
                 out: Optional[np.ndarray] = None, *, solver: str = "lsqr", damping: Numbers = None,
                 band: Optional[str] = None, tol: float = 0.0, nn_maxit: int = 0, nn_tol: float = 0.0,
                 verbose: bool = False) -> np.ndarray:
        """Frames ``(frames, channels, samples)`` or ``(frames, wavelengths, channels, samples)``
        uint16 to images ``(frames, n, n)`` or ``(frames, wavelengths, n, n)`` indexed [row, col],
        row 0 at the top (y = ((n-1)/2 - row) pitch, x = (col - (n-1)/2) pitch).  Any number of
        frames: the device solves eight at a time, the last batch filled up with copies of the
        last frame, whose images are not returned.

        c: speed of sound of each frame (m/s; one number for all, or an array that broadcasts
        to the frames' leading shape; None: the prepared one).  power: divisor of each frame
        (likewise), 0 for none.

        solver: "lsqr" (LSQR as ``ReconMBR``'s; with the default band and tol that call
        itself, today's images), "damped" (LSQR of min ||A x - b||² + λ²||x||²) or
        "non_negative" (accelerated projected gradient for x >= 0 of the damped objective,
        started from the damped solution).
        damping: λ of each frame (>= 0, one value or per frame); None: 0 for "lsqr", the
        model's default (0.05 ||A||) for the others.
        band: "set-up" (the frames deconvolved and band-limited by the set-up's filters, as
        ReconMBR's), "no_high_pass" (deconvolved without the high-pass, each projection's
        mean removed) or "model" (the sensor's response divided out and a flat low-pass below
        the model grid's Nyquist frequency in place of the set-up's filters, each frame taken at
        the model's times exactly, each projection's mean removed: the pressure the model
        predicts); None: "set-up" for "lsqr", "model" for the others (the lowest phantom error
        measured).
        maxit, tol: LSQR's iteration limit and tolerance, 0 for the defaults (min(n², 20) and
        ReconMBR's tolerance for "lsqr" through ReconMBR, else 20 and 1e-6).
        nn_maxit, nn_tol: the projected gradient's, 0 for 10 and 1e-4.
        verbose: also print the library's lines (they always reach the ``korvexctcl`` logger).
        """
        if not self._open:
            raise Error("ReconMBR", "the model-based reconstruction was closed")
        if solver not in SOLVERS:
            raise ValueError(f"solver must be one of {', '.join(SOLVERS)}, got {solver!r}")
        if band is None:
            band = "set-up" if solver == "lsqr" else "model"
        if band not in BANDS:
            raise ValueError(f"band must be one of {', '.join(BANDS)}, got {band!r}")
        raw = _checks.frames_array(raw, "raw", np.dtype(np.uint16), "channels, samples")
        if raw.ndim not in (3, 4) or raw.shape[-2] != self.channels or raw.shape[0] == 0:
            raise ValueError(f"raw must be (frames, {self.channels}, samples) or (frames, wavelengths, "
                             f"{self.channels}, samples) uint16, got {raw.shape}")
        if not 151 <= raw.shape[-1] <= 2048:
            raise ValueError(f"raw must hold 151 ... 2048 samples per channel, got {raw.shape[-1]}")
        lead = raw.shape[:-2]
        speeds = self._per_frame(self.c if c is None else c, lead, "c")
        powers = self._per_frame(power, lead, "power")
        if not (np.isfinite(speeds).all() and (speeds > 0).all()):
            raise ValueError("c must be finite and above zero (m/s)")
        if not np.isfinite(powers).all():
            raise ValueError("power must be finite")
        if damping is not None and solver == "lsqr":
            raise ValueError("solver 'lsqr' is undamped: give solver='damped' or 'non_negative' with a damping")
        lambdas = self._per_frame(-1.0 if damping is None else damping, lead, "damping")
        if damping is not None and not (np.isfinite(lambdas).all() and (lambdas >= 0).all()):
            raise ValueError("damping must be finite and at least 0")
        maxit = _checks.int_in_range(maxit, "maxit", 0, 100000)
        nn_maxit = _checks.int_in_range(nn_maxit, "nn_maxit", 0, 100000)
        tol, nn_tol = self._tolerance(tol, "tol"), self._tolerance(nn_tol, "nn_tol")
        described = solver == "lsqr" and band == "set-up" and tol == 0.0

        total = int(np.prod(lead))
        images = _checks.output_images(out, lead, self.n)
        _checks.refuse_overlap(images, "out", ("raw", raw))
        stored = images.swapaxes(-1, -2).reshape((total, self.n, self.n))  # column-major frames
        flat_raw = raw.reshape((total,) + raw.shape[-2:])
        m = self.model_n
        scratch = None
        outputs = {name: np.zeros(total, dtype) for name, dtype in (
            ("iterations", np.int32), ("flags", np.int32), ("relative_residual", np.float32),
            ("residual_norm", np.float32), ("solution_norm", np.float32), ("damping_used", np.float32),
            ("nn_iterations", np.int32), ("nn_flags", np.int32))}
        model_norm = 0.0
        with _printing(verbose), _native.LOCK:
            self._ensure_prepared()
            for start in range(0, total, FRAMES):
                count = min(FRAMES, total - start)
                lanes = np.minimum(np.arange(start, start + FRAMES), total - 1)  # the padding repeats the last
                if count == FRAMES:
                    batch = flat_raw[start:start + FRAMES]
                else:
                    batch = np.ascontiguousarray(flat_raw[lanes])
                direct = count == FRAMES and m == self.n
                if direct:
                    target = stored[start:start + FRAMES]
                else:
                    if scratch is None:
                        scratch = np.empty((FRAMES, m, m), np.float32)
                    target = scratch
                params = self._params(raw.shape[-1], speeds[lanes], powers[lanes], maxit)
                if described:
                    _native.call("ReconMBR", target.ctypes.data, batch.ctypes.data, ctypes.byref(params))
                else:
                    options = _native.MBRSolveOptions()
                    options.size = ctypes.sizeof(_native.MBRSolveOptions)
                    options.solver, options.frame_band = SOLVERS[solver], BANDS[band]
                    options.maxit, options.tol, options.nn_maxit, options.nn_tol = maxit, tol, nn_maxit, nn_tol
                    for lane, frame in enumerate(lanes):
                        options.damping[lane] = lambdas[frame] if solver != "lsqr" else 0.0
                    _native.call("ReconMBRWithOptions", target.ctypes.data, batch.ctypes.data,
                                 ctypes.byref(params), ctypes.byref(options))
                    for name, values in outputs.items():
                        values[start:start + count] = np.asarray(getattr(options, name))[:count]
                    model_norm = max(model_norm, float(options.model_norm))
                if direct:
                    continue
                if m == self.n:
                    stored[start:start + count] = scratch[:count]
                else:
                    # Both [row, col] views: the even grid's pixels to the odd grid's.
                    _half_pixel_down(scratch[:count].swapaxes(-1, -2),
                                     stored[start:start + count].swapaxes(-1, -2))
        if described:
            self.last_solve = None
        else:
            self.last_solve = SolveRecord(solver, band, model_norm=model_norm,
                                          **{k: v.reshape(lead) for k, v in outputs.items()})
        return images

    def reconstruct(self, raw: np.ndarray, **options) -> np.ndarray:
        """The same as calling the object (see ``__call__``)."""
        return self(raw, **options)

    # -- the L-curve ----------------------------------------------------------------------

    def lcurve(self, raw_frame: np.ndarray, dampings: Sequence[float], *, c: Optional[float] = None,
               power: float = 0.0, band: str = "model", maxit: int = 200, tol: float = 0.0,
               verbose: bool = False) -> LCurve:
        """The L-curve of one frame ``(channels, samples)``: damped LSQR at each λ of
        ``dampings`` (any count >= 3, ascending, >= 0; eight per device call, the frame in every
        lane), with ``band`` and ``tol`` as in ``__call__``.  ``maxit`` is 200 by default, so
        that each point is close to the damped problem's solution: at the reconstruction's 20
        iterations early stopping regularises as well, the small-λ branch of the L barely rises
        and the largest curvature falls among λ that change nothing (measured on a 64-sensor
        phantom).

        The corner is the point of largest signed curvature of (log residual, log solution)
        (``lcurve_corner``); it is only sought among the interior points, so the range of λ
        should span both branches of the L."""
        raw_frame = _checks.frames_array(raw_frame, "raw_frame", np.dtype(np.uint16), "channels, samples")
        if raw_frame.ndim != 2:
            raise ValueError(f"raw_frame must be one frame ({self.channels}, samples), got {raw_frame.shape}")
        lambdas = np.asarray(dampings, dtype=np.float64).reshape(-1)
        if lambdas.size < 3 or not (np.isfinite(lambdas).all() and (lambdas >= 0).all()):
            raise ValueError("dampings must hold at least three finite values >= 0")
        if (np.diff(lambdas) <= 0).any():
            raise ValueError("dampings must be ascending")
        frames = np.ascontiguousarray(np.broadcast_to(raw_frame, (lambdas.size,) + raw_frame.shape))
        self(frames, c=c, power=power, maxit=maxit, solver="damped", damping=lambdas, band=band, tol=tol,
             verbose=verbose)
        record = self.last_solve
        assert record is not None
        residual = record.residual_norm.astype(np.float64)
        solution = record.solution_norm.astype(np.float64)
        if not ((residual > 0).all() and (solution > 0).all()):
            raise Error("ReconMBRWithOptions", "a residual or solution norm of zero: no L-curve in log scale")
        curvature = lcurve_corner(residual, solution)
        if not np.isfinite(curvature).any():
            raise ValueError("the L-curve does not bend over these dampings: give a wider range of λ")
        corner = int(np.nanargmax(curvature))
        return LCurve(lambdas, residual, solution, curvature, float(lambdas[corner]), corner, record.model_norm)

    def close(self) -> None:
        """Releases the prepared model (``ReleaseMBR``)."""
        global _prepared
        with _native.LOCK:
            if self._open and _prepared == (self, _context_pointer()) and _native.context_exists():
                _prepared = None
                _native.call("ReleaseMBR")
            self._open = False
