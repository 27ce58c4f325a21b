"""Pseudo-inverse spectral unmixing of multi-wavelength images (``cUnmix_M_pinv``, on the host)."""
from __future__ import annotations

from typing import Optional

import numpy as np

from . import _checks, _native

__all__ = ["unmix"]

# The library computes element offsets in 32-bit signed arithmetic.
_INT32_ELEMENTS = 2**31 - 1


def _block_layout(images: np.ndarray, axis: int) -> "tuple[np.ndarray, bool]":
    """`images` as a C-contiguous float64 array, and whether its last two axes were swapped to
    get there: the images the reconstructions return hold each frame column by column, and
    unmixing over a leading axis does not care in which order the pixels of a block lie."""
    if images.dtype == np.float64 and images.flags.c_contiguous:
        return images, False
    if images.ndim >= 3 and axis < images.ndim - 2:
        swapped = images.swapaxes(-1, -2)
        if images.dtype == np.float64 and swapped.flags.c_contiguous:
            return swapped, True
        # One conversion, in the memory order of the frames (no transposition on the way).
        if swapped.flags.c_contiguous:
            return np.ascontiguousarray(swapped, dtype=np.float64), True
    return np.ascontiguousarray(images, dtype=np.float64), False


def unmix(images: np.ndarray, spectra: np.ndarray, axis: int = -3, out: Optional[np.ndarray] = None) -> np.ndarray:
    """Unmixes images taken at several wavelengths into the images of the absorbers.

    Every pixel's vector of values at the ``nW`` wavelengths is multiplied by the Moore-Penrose
    pseudo-inverse of ``spectra`` (singular values at or below max(nW, nC) * eps * sigma_max
    count as zero), in double precision.

    Parameters
    ----------
    images:
        Real array with the wavelengths along ``axis`` (default -3: a stack
        ``(..., wavelengths, rows, cols)`` as the reconstructions return it).  float64 arrays
        whose blocks lie contiguously are read in place; anything else is converted once.
    spectra:
        ``(nW, nC)``: the absorption of component k at wavelength l in ``spectra[l, k]``
        (any unit; the components come out in the inverse of that unit times the images').
    axis:
        The wavelength axis of ``images``.
    out:
        Optional float64 array of the result's shape and of the same memory layout as the
        result would have (a C-contiguous array when ``images`` is one).

    Returns
    -------
    float64 array of the shape of ``images`` with ``axis`` of length ``nC``.
    """
    M = np.asarray(spectra)
    if M.ndim != 2 or M.shape[0] < 1 or M.shape[1] < 1:
        raise ValueError(f"spectra must have shape (wavelengths, components), got shape {M.shape}")
    if not (np.issubdtype(M.dtype, np.floating) or np.issubdtype(M.dtype, np.integer)):
        raise ValueError(f"spectra must hold real numbers, got {M.dtype}")
    M = np.ascontiguousarray(M, dtype=np.float64)
    if not np.isfinite(M).all():
        raise ValueError("spectra holds NaN or infinite values")
    nW, nC = M.shape
    if not isinstance(images, np.ndarray):
        images = np.asarray(images)
    if not (np.issubdtype(images.dtype, np.floating) or np.issubdtype(images.dtype, np.integer)):
        raise ValueError(f"images must hold real numbers, got {images.dtype}")
    if images.ndim < 1:
        raise ValueError("images must have a wavelength axis")
    if not -images.ndim <= axis < images.ndim:
        raise ValueError(f"axis {axis} is out of range for images of shape {images.shape}")
    axis %= images.ndim
    if images.shape[axis] != nW:
        raise ValueError(
            f"images has {images.shape[axis]} wavelengths along axis {axis}, spectra has {nW} rows"
        )

    data, swapped = _block_layout(images, axis)
    result_shape = list(images.shape)
    result_shape[axis] = nC
    layout_shape = list(result_shape)
    if swapped:
        layout_shape[-1], layout_shape[-2] = layout_shape[-2], layout_shape[-1]
    if out is None:
        base = np.empty(layout_shape, dtype=np.float64)
    else:
        _checks.writeable_output(out, "out", np.dtype(np.float64), tuple(result_shape))
        base = out.swapaxes(-1, -2) if swapped else out
        if not base.flags.c_contiguous:
            raise ValueError(
                "out must be laid out like the result: contiguous, "
                + ("each image column by column (as images is)" if swapped else "in C order")
            )
        _checks.refuse_overlap(out, "out", ("images", images), ("spectra", M))

    blocks = int(np.prod(data.shape[:axis], dtype=np.int64))
    pixels = int(np.prod(data.shape[axis + 1:], dtype=np.int64))
    if max(nW, nC) * pixels > _INT32_ELEMENTS:
        raise ValueError("one wavelength block of images is too large for the library (2**31 elements)")
    if blocks and pixels:
        # Whole blocks per call, as many as keep every array under 2**31 elements.
        per_call = max(1, _INT32_ELEMENTS // (max(nW, nC) * pixels))
        mt = np.empty(nC * nW, dtype=np.float64)
        fn = _native.function("cUnmix_M_pinv")
        in_step = nW * pixels * 8
        out_step = nC * pixels * 8
        with _native.LOCK:
            for start in range(0, blocks, per_call):
                count = min(per_call, blocks - start)
                fn(base.ctypes.data + start * out_step, mt.ctypes.data, data.ctypes.data + start * in_step,
                   M.ctypes.data, pixels, 1, 1, 1, nW, count, 1, 1, nC)
    return base.swapaxes(-1, -2) if swapped else base
