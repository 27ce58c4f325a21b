"""Envelope images: the magnitude of the back-projected analytic signal.

A back-projected image of band-limited signals is bipolar: every absorber shows as a bright
rim between dark ones, and the sign of a pixel says little.  Imaging toolkits show the
envelope instead.  This module takes it from the time signals, before back-projection:

1. each channel's filtered (deconvolved) signal x, sample k at time k / fs, loses its mean:
   the conditioning takes every channel relative to one early sample and zeroes the samples
   before it, which leaves an offset that the Hilbert transform would turn into a slow
   swing over the whole record (and the envelope image into a haze);
2. its analytic signal x + i H{x} is formed with the FFT (`analytic_signal`);
3. real and imaginary parts are back-projected alike; back-projection is linear, so the two
   images are the real and imaginary parts of the back-projection of the analytic signal;
4. the envelope image is the magnitude of that complex image, sqrt(re^2 + im^2).

Doing it before the back-projection keeps the envelope along the time of flight of every
sensor, which is the direction in which each signal is band-limited; an envelope taken after
it, along an image axis, would only be right for structures seen edge-on along that axis.
The real part alone is the ordinary delay-and-sum image of the signals less their means.

`hilbert_envelope` is the envelope of any real signals along one axis, as SciPy's
``abs(scipy.signal.hilbert(x, axis=axis))`` (SciPy is not needed).
"""
from __future__ import annotations

from typing import Any, Optional

import numpy as np

__all__ = ["analytic_signal", "hilbert_envelope", "remove_channel_mean", "backproject_envelope",
           "envelope_reconstruct"]


def analytic_signal(signals: np.ndarray, axis: int = -1) -> np.ndarray:
    """The analytic signal x + i H{x} of real `signals` along `axis`, by the FFT: the spectrum's
    negative frequencies are zeroed, the positive ones doubled, DC (and, for an even length, the
    Nyquist bin) kept.  complex128 for float64 input, complex64 for float32 and smaller."""
    x = np.asarray(signals)
    if np.iscomplexobj(x) or not (np.issubdtype(x.dtype, np.floating) or np.issubdtype(x.dtype, np.integer)):
        raise ValueError(f"signals must be real, got {x.dtype}")
    if x.ndim < 1:
        raise ValueError("signals must have at least one axis")
    if not -x.ndim <= axis < x.ndim:
        raise ValueError(f"axis {axis} is out of range for signals of shape {x.shape}")
    m = x.shape[axis]
    if m == 0:
        raise ValueError("signals has no samples along the axis")
    h = np.zeros(m)
    h[0] = 1.0
    if m % 2 == 0:
        h[m // 2] = 1.0
        h[1:m // 2] = 2.0
    else:
        h[1:(m + 1) // 2] = 2.0
    shape = [1] * x.ndim
    shape[axis] = m
    spectrum = np.fft.fft(x, axis=axis) * h.reshape(shape)
    out = np.fft.ifft(spectrum, axis=axis)
    return out.astype(np.complex64) if x.dtype in (np.float32, np.float16) else out


def hilbert_envelope(signals: np.ndarray, axis: int = -1, remove_mean: bool = False) -> np.ndarray:
    """|x + i H{x}| along `axis`, real, of the dtype class of the input (float32 stays float32).
    With `remove_mean` each signal's mean along `axis` is subtracted first."""
    x = np.asarray(signals)
    if remove_mean:
        x = remove_channel_mean(x, axis)
    return np.abs(analytic_signal(x, axis))


def remove_channel_mean(signals: np.ndarray, axis: int = -1) -> np.ndarray:
    """`signals` less each signal's mean along `axis` (a new array; float64 stays float64,
    anything else becomes float32)."""
    x = np.asarray(signals)
    dtype = np.float64 if x.dtype == np.float64 else np.float32
    x = x.astype(dtype, copy=False)
    return x - x.mean(axis=axis, keepdims=True, dtype=np.float64).astype(dtype)


def backproject_envelope(ctx: Any, signals: np.ndarray, sensors: Any, fs: float, c: float, n: int,
                         field_of_view: float, *, t0: float = 0.0,
                         out: Optional[np.ndarray] = None) -> np.ndarray:
    """Envelope images of filtered signals: steps 1-4 above with ``ctx.backproject``.

    signals: ``(..., N, M)`` real, sample k of every sensor at time t0 + k / fs (as
    ``Context.deconvolve`` returns them, with t0 = 0); sensors ``(N, 2)`` or ``(N, 3)`` in
    metres; n x n pixels over a square of side `field_of_view` centred on the origin, the
    grid of ``korvexctcl.pixel_axes(n, field_of_view / (n - 1))``.
    Returns ``(..., n, n)`` float32 (into `out` if given: a float32 array of that shape).
    """
    x = np.asarray(signals)
    if x.ndim < 2:
        raise ValueError(f"signals must have shape (..., sensors, samples), got shape {x.shape}")
    lead = x.shape[:-2]
    result = np.empty(lead + (n, n), np.float32) if out is None else out
    if result.shape != lead + (n, n) or result.dtype != np.float32:
        raise ValueError(f"out must be float32 of shape {lead + (n, n)}, got {result.dtype} {result.shape}")
    for index in np.ndindex(*lead) if lead else [()]:
        a = analytic_signal(remove_channel_mean(x[index], axis=-1), axis=-1)
        re = ctx.backproject(np.ascontiguousarray(a.real, dtype=np.float32), sensors, fs, c, n,
                             field_of_view=field_of_view, t0=t0)
        im = ctx.backproject(np.ascontiguousarray(a.imag, dtype=np.float32), sensors, fs, c, n,
                             field_of_view=field_of_view, t0=t0)
        result[index] = np.hypot(re, im)
    return result


def envelope_reconstruct(ctx: Any, raw: np.ndarray, sensors: Any, fs: float, c: float, n: int,
                         field_of_view: float, *, power: Any = 0.0,
                         out: Optional[np.ndarray] = None) -> np.ndarray:
    """Raw recordings to envelope images, one frame at a time.

    Each ``(channels, samples)`` uint16 frame of ``raw`` (``(..., channels, samples)``) is
    conditioned and deconvolved with the context's response (``ctx.deconvolve``, divided by
    its entry of `power`, 0 for none) and goes through `backproject_envelope`.  The channels
    must be the sensors (no resampling to another count, unlike ``Context.reconstruct``).
    The context's response must have been set (``setup_response``/``set_response``) first.
    Returns ``(..., n, n)`` float32 on the grid of ``Context.reconstruct`` with this
    `field_of_view`.
    """
    raw = np.asarray(raw)
    if raw.ndim < 2:
        raise ValueError(f"raw must have shape (..., channels, samples), got shape {raw.shape}")
    lead = raw.shape[:-2]
    powers = np.broadcast_to(np.asarray(power, dtype=np.float64), lead)
    result = np.empty(lead + (n, n), np.float32) if out is None else out
    if result.shape != lead + (n, n) or result.dtype != np.float32:
        raise ValueError(f"out must be float32 of shape {lead + (n, n)}, got {result.dtype} {result.shape}")
    for index in np.ndindex(*lead) if lead else [()]:
        signals = ctx.deconvolve(np.ascontiguousarray(raw[index]), power=float(powers[index]))
        result[index] = backproject_envelope(ctx, signals, sensors, fs, c, n, field_of_view)
    return result
