"""The built-in haemoglobin spectra: anchor values of the published tabulation, the shape of
the curves where optoacoustic imaging relies on it, interpolation and refusals."""
from __future__ import annotations

import math

import numpy as np
import pytest

from korvexctcl import absorbers


# Entries of the 1998 tabulation (cm^-1/M) as published: (nm, Hb, HbO2).
@pytest.mark.parametrize("nm, hb, hbo2", [
    (250, 112736, 106112),
    (700, 1794.28, 290),
    (750, 1405.24, 518),
    (800, 761.72, 816),
    (850, 691.32, 1058),
    (900, 761.84, 1198),
    (1000, 206.784, 1024),
])
def test_tabulated_values_are_carried_over(nm, hb, hbo2):
    e = absorbers.extinction(("Hb", "HbO2"), [nm])
    np.testing.assert_allclose(e, [[hb, hbo2]], rtol=1e-12)
    np.testing.assert_allclose(absorbers.absorption(("Hb", "HbO2"), [nm]), [[hb * math.log(10) * 100, hbo2 * math.log(10) * 100]],
                               rtol=1e-12)


def test_the_curves_cross_near_800_nm_and_keep_their_known_order():
    w = np.arange(700.0, 901.0, 1.0)
    e = absorbers.extinction(("Hb", "HbO2"), w)
    difference = e[:, 0] - e[:, 1]
    crossings = w[:-1][np.sign(difference[:-1]) != np.sign(difference[1:])]
    assert crossings.size == 1 and 790 <= crossings[0] <= 810, crossings
    assert (difference[w < 780] > 0).all() and (difference[w > 820] < 0).all()
    hb750, hbo2_750 = absorbers.extinction(("Hb", "HbO2"), [750])[0]
    assert 2.5 < hb750 / hbo2_750 < 3.1


@pytest.mark.parametrize("nm", [701.0, 751.0, 799.5, 999.0])
def test_between_entries_the_spectra_are_interpolated_linearly(nm):
    grid, columns = absorbers.table()
    k = int(np.searchsorted(grid, nm)) - 1
    t = (nm - grid[k]) / (grid[k + 1] - grid[k])
    for j, name in enumerate(("Hb", "HbO2")):
        expected = (1 - t) * columns[name][k] + t * columns[name][k + 1]
        assert absorbers.extinction((name,), [nm])[0, 0] == pytest.approx(expected, rel=1e-12)


def test_names_order_and_spellings():
    w = [730, 760, 800, 850]
    a = absorbers.absorption(("HbO2", "Hb"), w)
    b = absorbers.absorption(("oxyhaemoglobin", "deoxyhemoglobin"), w)
    assert a.shape == (4, 2)
    np.testing.assert_array_equal(a, b)
    np.testing.assert_array_equal(a[:, ::-1], absorbers.absorption(("hb", "HBO2"), w))


@pytest.mark.parametrize("names, nm, message", [
    (("Hb",), [249.0], "outside"),
    (("Hb",), [700.0, 1001.0], "outside"),
    (("Hb",), [float("nan")], "outside"),
    (("Hb",), [0.8e-6], "outside"),           # metres instead of nanometres
    (("water",), [800.0], "unknown chromophore"),
    ((), [800.0], "no chromophore"),
])
def test_refusals(names, nm, message):
    with pytest.raises(ValueError, match=message):
        absorbers.absorption(names, nm)
