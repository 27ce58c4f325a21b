"""Checks of the arguments before they reach the C interface.

The library checks almost nothing itself (a wrong size reads or writes past an array), so
every array is checked here for shape, dtype, memory layout and, where a bad value would
corrupt a result silently, for finite values.  Large arrays (recordings, signals) must
already have the dtype and layout the library reads, so that they are passed without a
copy; small ones (geometry, impulse responses, spectra) are converted.
"""
from __future__ import annotations

import math
from typing import Optional, Sequence, Tuple

import numpy as np

__all__ = [
    "positive",
    "non_negative",
    "finite_number",
    "int_in_range",
    "frames_array",
    "sensor_rows",
    "writeable_output",
    "refuse_overlap",
    "output_images",
    "output_frames",
    "per_frame",
]


def finite_number(value: object, name: str) -> float:
    try:
        number = float(value)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number, got {value!r}") from None
    if not math.isfinite(number):
        raise ValueError(f"{name} must be finite, got {number}")
    return number


def positive(value: object, name: str, unit: str) -> float:
    number = finite_number(value, name)
    if number <= 0:
        raise ValueError(f"{name} must be positive ({unit}), got {number}")
    return number


def non_negative(value: object, name: str, unit: str) -> float:
    number = finite_number(value, name)
    if number < 0:
        raise ValueError(f"{name} must not be negative ({unit}), got {number}")
    return number


def int_in_range(value: object, name: str, low: int, high: int) -> int:
    if type(value) is int and low <= value <= high:  # the common case, before every call
        return value
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise ValueError(f"{name} must be an integer, got {value!r}")
    number = int(value)
    if not low <= number <= high:
        raise ValueError(f"{name} must lie in {low} ... {high}, got {number}")
    return number


def _describe(a: np.ndarray) -> str:
    return f"{a.dtype} array of shape {a.shape}"


def frames_array(a: object, name: str, dtype: np.dtype, layout: str) -> np.ndarray:
    """A NumPy array of exactly `dtype`, at least 2-D and C-contiguous (no copy is made).

    `layout` names the last two axes for the messages, e.g. "channels, samples".
    """
    if not isinstance(a, np.ndarray):
        raise ValueError(f"{name} must be a NumPy array of shape (..., {layout}), got {type(a).__name__}")
    if a.dtype != dtype:  # `dtype` is a np.dtype: no conversion per call
        raise ValueError(
            f"{name} must be {np.dtype(dtype).name} of shape (..., {layout}), got {_describe(a)}; "
            f"convert it with .astype(np.{np.dtype(dtype).name})"
        )
    if a.ndim < 2:
        raise ValueError(f"{name} must have shape (..., {layout}), got {_describe(a)}")
    flags = a.flags
    if not flags.c_contiguous:
        raise ValueError(
            f"{name} must be C-contiguous (the library reads it in place); "
            f"pass np.ascontiguousarray({name})"
        )
    if not flags.aligned:
        raise ValueError(f"{name} must be aligned to its element size")
    return a


def sensor_rows(sensors: object, name: str = "sensors") -> Tuple[np.ndarray, int]:
    """Sensor positions (N, 2) or (N, 3) in metres -> the library's rows: all x, then all y
    (then all z) as one C-contiguous float32 array of shape (rows, N); and rows (2 or 3)."""
    s = np.asarray(sensors)
    if s.ndim != 2 or s.shape[1] not in (2, 3) or s.shape[0] < 1:
        raise ValueError(f"{name} must have shape (N, 2) or (N, 3) (metres), got shape {s.shape}")
    if s.dtype.kind not in "fiu":
        raise ValueError(f"{name} must hold real numbers, got {s.dtype}")
    rows = np.ascontiguousarray(s.T, dtype=np.float32)
    if not np.isfinite(rows).all():
        raise ValueError(f"{name} holds NaN or infinite coordinates")
    return rows, s.shape[1]


def writeable_output(out: object, name: str, dtype: np.dtype, shape: Tuple[int, ...]) -> np.ndarray:
    """`out` as the library will write it: a NumPy array of exactly `dtype` and `shape` whose
    memory may be written (not a read-only array, a view of immutable bytes or a memory map
    opened for reading: the library would change memory Python promised to keep, or fault on a
    page mapped read-only), aligned to its element size."""
    dtype = np.dtype(dtype)
    if not isinstance(out, np.ndarray):
        raise ValueError(f"{name} must be a NumPy array ({dtype.name} of shape {shape}), got {type(out).__name__}")
    if out.dtype != dtype:
        raise ValueError(f"{name} must be {dtype.name} of shape {shape}, got {_describe(out)}")
    if out.shape != shape:
        raise ValueError(f"{name} must have shape {shape}, got {_describe(out)}")
    if not out.flags.writeable:
        raise ValueError(
            f"{name} is read-only (its writeable flag is off: a read-only view, immutable bytes or a memory map "
            f"opened for reading); pass a writeable array"
        )
    if not out.flags.aligned:
        raise ValueError(f"{name} must be aligned to its element size")
    return out


def refuse_overlap(out: np.ndarray, name: str, *inputs: Tuple[str, np.ndarray]) -> None:
    """The library reads its inputs while it writes `out`: an `out` sharing memory with one of
    them would mix results into the data still to be read."""
    for input_name, a in inputs:
        if np.may_share_memory(out, a):
            raise ValueError(f"{name} shares memory with {input_name}; pass a separate array")


def output_images(out: Optional[np.ndarray], shape: Tuple[int, ...], n: int, name: str = "out") -> np.ndarray:
    """The images' array: `shape` + (n, n) float32 whose frames are column-major in memory
    (the library writes pixel (row, col) at row + n * col), returned as [row, col] views.
    A given `out` must have that layout (as the arrays these functions return have)."""
    full = tuple(shape) + (n, n)
    if out is None:
        return np.empty(full, dtype=np.float32).swapaxes(-1, -2)
    writeable_output(out, name, np.dtype(np.float32), full)
    if not out.swapaxes(-1, -2).flags.c_contiguous:
        raise ValueError(
            f"{name} must hold each image column by column, contiguously, as the arrays these functions return do "
            f"(make one with korvexctcl.empty_images)"
        )
    return out


def output_frames(out: Optional[np.ndarray], full: Tuple[int, ...], dtype: np.dtype, name: str = "out") -> np.ndarray:
    """A C-contiguous output array of shape `full`, new or the caller's."""
    full = tuple(full)
    if out is None:
        return np.empty(full, dtype=dtype)
    writeable_output(out, name, np.dtype(dtype), full)
    if not out.flags.c_contiguous:
        raise ValueError(f"{name} must be C-contiguous (the library writes it in place); "
                         f"pass a new array or np.empty({full}, np.{np.dtype(dtype).name})")
    return out


def per_frame(value: object, shape: Sequence[int], name: str, unit: str) -> Sequence[float]:
    """A scalar or an array broadcast to the leading `shape`, finite and not negative: one
    value per frame in C order."""
    frames = math.prod(shape)
    if isinstance(value, (int, float, np.integer, np.floating)) and not isinstance(value, (bool, np.bool_)):
        # The common case stays clear of array machinery: it runs before every library call.
        number = float(value)
        if not math.isfinite(number) or number < 0:
            raise ValueError(f"{name} must be finite and not negative ({unit}), got {number}")
        return (number,) * frames
    try:
        a = np.broadcast_to(np.asarray(value, dtype=np.float64), tuple(shape))
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number or an array of the leading shape {tuple(shape)}") from None
    if not np.isfinite(a).all() or (a < 0).any():
        raise ValueError(f"{name} must be finite and not negative ({unit})")
    return a.reshape(-1).tolist()
