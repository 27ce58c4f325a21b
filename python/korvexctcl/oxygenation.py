"""Blood oxygenation from multi-wavelength images: unmixing into named chromophores, the
oxygen saturation sO2 = HbO2 / (Hb + HbO2), the total haemoglobin THb = Hb + HbO2, and a
mask of the pixels with too little signal for either to mean anything.

Every pixel's values at the nW wavelengths, y, are modelled as y = M c with M the nW x nC
matrix of the chromophores' absorption (`absorbers.absorption`: m^-1 per mol/L) and c their
concentrations; c is the least-squares solution pinv(M) y (NumPy's pseudo-inverse, singular
values below its default cut-off count as zero).  The images carry an unknown scale (fluence,
the system's gain), so the concentrations are relative; sO2, a ratio, is not affected.

The images come as the reconstructions return them, (..., wavelengths, rows, cols); the
concentrations keep that layout with the wavelength axis replaced by one entry per chromophore.
"""
from __future__ import annotations

from typing import Optional, Sequence, Tuple

import numpy as np

from . import absorbers as _absorbers

__all__ = ["unmix_chromophores", "so2", "thb", "signal_mask", "spectra_matrix"]


def spectra_matrix(wavelengths_nm: Sequence[float], chromophores: Sequence[str] = ("Hb", "HbO2")) -> np.ndarray:
    """(len(wavelengths), len(chromophores)) absorption matrix of the built-in spectra
    (m^-1 per mol/L); raises ValueError for an unknown name or a wavelength outside the table."""
    return _absorbers.absorption(tuple(chromophores), wavelengths_nm)


def _axis(ndim: int, axis: int, what: str = "images") -> int:
    if not -ndim <= axis < ndim:
        raise ValueError(f"axis {axis} is out of range for {what} with {ndim} dimensions")
    return axis % ndim


def unmix_chromophores(images: np.ndarray, wavelengths: Sequence[float],
                       chromophores: Sequence[str] = ("Hb", "HbO2"), axis: int = -3,
                       spectra: Optional[np.ndarray] = None) -> np.ndarray:
    """Concentrations of `chromophores` in every pixel, float64.

    images:       real array with the wavelengths along `axis` (default -3: (..., nW, rows, cols)).
    wavelengths:  the nW wavelengths in nm, in the order of that axis.
    chromophores: names of the built-in spectra ("Hb", "HbO2"); the output's `axis` holds
                  them in this order.
    spectra:      optional (nW, nC) matrix to use instead of the built-in spectra (then
                  `chromophores` only has to have nC names).

    With fewer wavelengths than chromophores the system is underdetermined and the result is
    the minimum-norm solution; this is refused, as that is never what an sO2 map wants.
    """
    images = np.asarray(images)
    if not (np.issubdtype(images.dtype, np.floating) or np.issubdtype(images.dtype, np.integer)):
        raise ValueError(f"images must hold real numbers, got {images.dtype}")
    if images.ndim < 1:
        raise ValueError("images must have a wavelength axis")
    axis = _axis(images.ndim, axis)
    w = np.atleast_1d(np.asarray(wavelengths, dtype=np.float64))
    names = tuple(chromophores)
    M = spectra_matrix(w, names) if spectra is None else np.asarray(spectra, dtype=np.float64)
    if M.ndim != 2 or M.shape != (w.size, len(names)):
        raise ValueError(f"spectra must have shape (wavelengths, chromophores) = {(w.size, len(names))}, got {M.shape}")
    if images.shape[axis] != w.size:
        raise ValueError(f"images has {images.shape[axis]} wavelengths along axis {axis}, {w.size} wavelengths given")
    if w.size < len(names):
        raise ValueError(f"{len(names)} chromophores cannot be unmixed from {w.size} wavelengths")
    inverse = np.linalg.pinv(M)  # (nC, nW)
    moved = np.moveaxis(images, axis, -1).astype(np.float64, copy=False)
    c = moved @ inverse.T  # (..., nC)
    return np.moveaxis(c, -1, axis)


def _component(concentrations: np.ndarray, names: Sequence[str], which: str, axis: int) -> np.ndarray:
    wanted = _absorbers.canonical_name(which)
    canonical = [_absorbers.canonical_name(n) for n in names]
    if wanted not in canonical:
        raise ValueError(f"the concentrations hold {list(names)}, not {which}")
    return np.take(concentrations, canonical.index(wanted), axis=axis)


def _checked(concentrations: np.ndarray, names: Sequence[str], axis: int) -> Tuple[np.ndarray, int]:
    c = np.asarray(concentrations, dtype=np.float64)
    axis = _axis(c.ndim, axis, "concentrations")
    if c.shape[axis] != len(names):
        raise ValueError(f"concentrations has {c.shape[axis]} entries along axis {axis}, {len(names)} names given")
    return c, axis


def _masked(values: np.ndarray, mask: Optional[np.ndarray]) -> np.ndarray:
    if mask is None:
        return values
    m = np.asarray(mask, dtype=bool)
    try:
        m = np.broadcast_to(m, values.shape)
    except ValueError:
        raise ValueError(f"mask of shape {m.shape} does not fit maps of shape {values.shape}") from None
    return np.where(m, values, np.nan)


def thb(concentrations: np.ndarray, names: Sequence[str], mask: Optional[np.ndarray] = None,
        axis: int = -3) -> np.ndarray:
    """Total haemoglobin Hb + HbO2 per pixel (the unit of the concentrations), NaN where
    `mask` is False.  The output drops `axis`."""
    c, axis = _checked(concentrations, names, axis)
    total = _component(c, names, "Hb", axis) + _component(c, names, "HbO2", axis)
    return _masked(total, mask)


def so2(concentrations: np.ndarray, names: Sequence[str], mask: Optional[np.ndarray] = None,
        axis: int = -3) -> np.ndarray:
    """Oxygen saturation HbO2 / (Hb + HbO2) per pixel (a fraction: 1 is fully oxygenated).

    NaN where `mask` is False and where the total is zero.  Not clipped: noise and negative
    concentrations give values outside 0...1, and clipping them would hide that.  The output
    drops `axis`; `mask` broadcasts against it (``signal_mask`` gives one of that shape).
    """
    c, axis = _checked(concentrations, names, axis)
    oxy = _component(c, names, "HbO2", axis)
    total = _component(c, names, "Hb", axis) + oxy
    with np.errstate(divide="ignore", invalid="ignore"):
        s = np.where(total != 0, oxy / np.where(total != 0, total, 1.0), np.nan)
    return _masked(s, mask)


def signal_mask(images: np.ndarray, fraction: float = 0.1, axis: int = -3) -> np.ndarray:
    """True where a pixel has enough signal for sO2, False where it has too little.

    The rule: a pixel's signal is the mean over the wavelengths (`axis`) of its magnitude
    |value|; it is kept when that is at least `fraction` times the largest such value of the
    same frame (the last two axes are the frame's rows and columns), and above zero.  With the default 0.1
    the pixels 20 dB or more below the frame's brightest are masked: there the unmixing
    divides noise by noise.  NaN pixels are masked.  The output drops `axis`.
    """
    if not 0.0 <= float(fraction) <= 1.0:
        raise ValueError(f"fraction must lie in 0 ... 1, got {fraction}")
    a = np.asarray(images)
    axis = _axis(a.ndim, axis)
    if a.ndim < 3 or axis >= a.ndim - 2:
        raise ValueError("images must be (..., wavelengths, rows, cols) with the wavelengths before the rows")
    level = np.mean(np.abs(a.astype(np.float64, copy=False)), axis=axis)
    level = np.where(np.isnan(level), -np.inf, level)
    peak = np.max(level, axis=(-2, -1), keepdims=True) if level.size else level
    return (level > 0) & (level >= float(fraction) * peak)
