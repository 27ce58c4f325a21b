"""Absorption spectra of the chromophores the package unmixes: deoxy- and oxyhaemoglobin.

The numbers are the molar extinction coefficients of haemoglobin in water, 250-1000 nm in
2 nm steps, as compiled by

    S. A. Prahl, "Tabulated molar extinction coefficient for hemoglobin in water",
    Oregon Medical Laser Center, Portland (1998), from data of W. B. Gratzer (Medical
    Research Council Labs, London) and N. Kollias (Wellman Laboratories, Harvard Medical
    School, Boston).

They are carried over unchanged into ``data/hemoglobin.csv`` inside the package, in the
table's own unit: cm^-1/M, decadic (the absorbance of one centimetre of a 1 mol/L solution).
`absorption` returns, by default, the absorption coefficient in SI units that a 1 mol/L
solution has,

    mu_a [m^-1 per mol/L] = ln(10) * 100 * e [cm^-1/M],

so that concentrations unmixed with it come out in mol/L when the images are in m^-1.  The
ratio of the two columns, and so the oxygen saturation, does not depend on the unit.

Between the tabulated wavelengths the spectra are interpolated linearly; wavelengths outside
250-1000 nm are refused rather than extrapolated.  Water, lipid and melanin are not built in.
"""
from __future__ import annotations

import math
from functools import lru_cache
from pathlib import Path
from typing import Dict, Sequence, Tuple, Union

import numpy as np

__all__ = ["CHROMOPHORES", "SOURCE", "table", "canonical_name", "absorption", "extinction"]

DATA_FILE = Path(__file__).resolve().parent / "data" / "hemoglobin.csv"

SOURCE = ('S. A. Prahl, "Tabulated molar extinction coefficient for hemoglobin in water", '
          "Oregon Medical Laser Center (1998)")

# Spellings accepted for each chromophore (compared case-insensitively).
_ALIASES: Dict[str, str] = {
    "hb": "Hb", "deoxyhemoglobin": "Hb", "deoxyhaemoglobin": "Hb", "hhb": "Hb", "rhb": "Hb",
    "hbo2": "HbO2", "oxyhemoglobin": "HbO2", "oxyhaemoglobin": "HbO2", "o2hb": "HbO2",
}

CHROMOPHORES: Tuple[str, ...] = ("Hb", "HbO2")

# cm^-1 per mol/L (decadic) -> m^-1 per mol/L (natural).
_TO_MUA = math.log(10.0) * 100.0

Number = Union[float, int]


@lru_cache(maxsize=1)
def table() -> Tuple[np.ndarray, Dict[str, np.ndarray]]:
    """The tabulation as read from the package's data file: the wavelengths (nm) and, per
    chromophore, the molar extinction coefficient (cm^-1/M, decadic) at each of them."""
    with open(DATA_FILE, "r", encoding="ascii") as f:
        lines = [line.strip() for line in f if line.strip() and not line.lstrip().startswith("#")]
    header = lines[0].split(",")
    values = np.array([[float(v) for v in line.split(",")] for line in lines[1:]], dtype=np.float64)
    wavelengths = values[:, 0]
    columns = {name: values[:, k] for k, name in enumerate(header) if k > 0}
    for a in (wavelengths, *columns.values()):
        a.setflags(write=False)
    return wavelengths, columns


def canonical_name(name: str) -> str:
    """The table's name of a chromophore ("Hb" or "HbO2") for any accepted spelling."""
    key = str(name).strip().lower()
    if key not in _ALIASES:
        raise ValueError(f"unknown chromophore {name!r}: the built-in spectra are {', '.join(CHROMOPHORES)} "
                         "(also spelt deoxyhaemoglobin / oxyhaemoglobin)")
    return _ALIASES[key]


def extinction(chromophores: Sequence[str], wavelengths_nm: Union[Number, Sequence[Number], np.ndarray]) -> np.ndarray:
    """Molar extinction coefficients as tabulated (cm^-1/M, decadic), interpolated linearly:
    shape (len(wavelengths), len(chromophores))."""
    if isinstance(chromophores, str):
        chromophores = (chromophores,)
    names = [canonical_name(c) for c in chromophores]
    if not names:
        raise ValueError("no chromophore named")
    w = np.atleast_1d(np.asarray(wavelengths_nm, dtype=np.float64))
    if w.ndim != 1 or w.size == 0:
        raise ValueError(f"wavelengths must be a non-empty list of numbers (nm), got shape {w.shape}")
    grid, columns = table()
    outside = ~np.isfinite(w) | (w < grid[0]) | (w > grid[-1])
    if outside.any():
        raise ValueError(
            f"wavelengths {w[outside].tolist()} nm lie outside the tabulated {grid[0]:g}-{grid[-1]:g} nm "
            "(give wavelengths in nanometres)"
        )
    return np.stack([np.interp(w, grid, columns[name]) for name in names], axis=1)


def absorption(chromophores: Sequence[str], wavelengths_nm: Union[Number, Sequence[Number], np.ndarray],
               unit: str = "mua") -> np.ndarray:
    """The spectra matrix for unmixing: row l, column k is the absorption of chromophore k at
    wavelength l, shape (len(wavelengths), len(chromophores)).

    unit="mua" (default): the absorption coefficient of a 1 mol/L solution, m^-1 per mol/L
    (ln(10) * 100 times the table).  unit="extinction": the table's own molar extinction
    coefficient, cm^-1/M, decadic.
    """
    e = extinction(chromophores, wavelengths_nm)
    if unit == "extinction":
        return e
    if unit == "mua":
        return e * _TO_MUA
    raise ValueError(f"unit must be 'mua' or 'extinction', got {unit!r}")
