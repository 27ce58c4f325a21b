"""Unmixing into haemoglobin and the oxygen saturation: synthetic stacks built as
concentrations times the built-in spectra, compared with the known maps, with NumPy's lstsq
per pixel, and with the covariance least squares predicts under noise."""
from __future__ import annotations

import numpy as np
import pytest

from korvexctcl import oxygenation, absorbers

WAVELENGTHS = {
    "two": [750.0, 850.0],
    "five": [700.0, 730.0, 760.0, 800.0, 850.0],
    "many": list(np.arange(700.0, 881.0, 10.0)),
}


def synthetic(wavelengths, frames=2, n=17, seed=0):
    """(frames, nW, n, n) images of known Hb, HbO2 (mol/L) and so their sO2."""
    rng = np.random.default_rng(seed)
    hb = rng.uniform(0.1e-3, 1e-3, (frames, n, n))
    hbo2 = rng.uniform(0.1e-3, 1e-3, (frames, n, n))
    M = absorbers.absorption(("Hb", "HbO2"), wavelengths)
    images = np.einsum("wc,fcyx->fwyx", M, np.stack([hb, hbo2], axis=1))
    return images, hb, hbo2, M


@pytest.mark.parametrize("case", sorted(WAVELENGTHS))
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_noise_free_images_give_back_the_maps(case, dtype):
    w = WAVELENGTHS[case]
    images, hb, hbo2, M = synthetic(w)
    c = oxygenation.unmix_chromophores(images.astype(dtype), w)
    assert c.shape == (2, 2, 17, 17) and c.dtype == np.float64
    # float32 images carry a relative rounding of 6e-8; the spectra's condition number
    # (below 10 for these sets) amplifies it by at most that much.
    rtol = 1e-10 if dtype == np.float64 else 2e-6
    np.testing.assert_allclose(c[:, 0], hb, rtol=rtol)
    np.testing.assert_allclose(c[:, 1], hbo2, rtol=rtol)
    s = oxygenation.so2(c, ("Hb", "HbO2"))
    np.testing.assert_allclose(s, hbo2 / (hb + hbo2), atol=1e-6)
    np.testing.assert_allclose(oxygenation.thb(c, ("Hb", "HbO2")), hb + hbo2, rtol=rtol)


@pytest.mark.parametrize("axis", [0, 1, -3])
def test_agrees_with_lstsq_per_pixel_along_any_axis(axis):
    w = WAVELENGTHS["five"]
    rng = np.random.default_rng(1)
    images = rng.normal(size=(3, 5, 6, 7))
    moved = np.moveaxis(images, 1, axis)
    c = oxygenation.unmix_chromophores(moved, w, ("HbO2", "Hb"), axis=axis)
    M = absorbers.absorption(("HbO2", "Hb"), w)
    reference, *_ = np.linalg.lstsq(M, np.moveaxis(images, 1, 0).reshape(5, -1), rcond=None)
    np.testing.assert_allclose(np.moveaxis(c, axis, 1), np.moveaxis(reference.reshape(2, 3, 6, 7), 0, 1),
                               rtol=1e-9, atol=1e-12 * np.abs(reference).max())


def test_under_noise_the_spread_is_what_least_squares_predicts():
    w = WAVELENGTHS["five"]
    hb, hbo2 = 0.4e-3, 0.6e-3
    M = absorbers.absorption(("Hb", "HbO2"), w)
    clean = M @ [hb, hbo2]
    sigma = 0.01 * clean.max()
    rng = np.random.default_rng(2)
    pixels = 20000
    images = clean[None, :, None, None] + rng.normal(0, sigma, (pixels, 5, 1, 1))
    c = oxygenation.unmix_chromophores(images, w)[:, :, 0, 0]
    covariance = sigma**2 * np.linalg.inv(M.T @ M)
    # Unbiased, and the sample covariance as predicted: a variance estimated from 20000 draws
    # has a relative sampling error of sqrt(2 / 20000) = 1%, the tolerance is five of that.
    assert (np.abs(c.mean(axis=0) - [hb, hbo2]) < 4 * np.sqrt(np.diag(covariance) / pixels)).all()
    np.testing.assert_allclose(np.cov(c.T), covariance, rtol=0.05, atol=0.05 * np.abs(covariance).max())
    s = oxygenation.so2(c[:, :, None, None], ("Hb", "HbO2"), axis=1)
    assert abs(np.median(s) - 0.6) < 0.01


def test_masked_pixels_are_nan_and_the_mask_follows_its_rule():
    w = WAVELENGTHS["two"]
    images, hb, hbo2, _ = synthetic(w, frames=2, n=9)
    # Frame 1 ten times dimmer: the rule is per frame, so the same pixels pass.
    images[1] = images[0] / 10
    images[0, :, 0, 0] = 0.0           # no signal
    images[0, :, 1, 1] = np.nan
    mask = oxygenation.signal_mask(images, fraction=0.5)
    level = np.abs(images).mean(axis=1)
    peak = np.nanmax(level, axis=(-2, -1), keepdims=True)
    with np.errstate(invalid="ignore"):
        expected = level >= 0.5 * peak
    assert mask.shape == (2, 9, 9)
    np.testing.assert_array_equal(mask, expected)
    assert not mask[0, 0, 0] and not mask[0, 1, 1]
    np.testing.assert_array_equal(mask[1, 2:], mask[0, 2:])
    c = oxygenation.unmix_chromophores(images, w)
    s = oxygenation.so2(c, ("Hb", "HbO2"), mask=mask)
    t = oxygenation.thb(c, ("Hb", "HbO2"), mask=mask)
    assert np.isnan(s[~mask]).all() and np.isnan(t[~mask]).all()
    assert np.isfinite(s[mask]).all()
    assert oxygenation.signal_mask(images, fraction=0.0)[0, 2:].all()


@pytest.mark.parametrize("call, message", [
    (lambda: oxygenation.unmix_chromophores(np.ones((2, 3, 4, 4)), [750, 800]), "3 wavelengths along axis 1"),
    (lambda: oxygenation.unmix_chromophores(np.ones((1, 4, 4)), [800]), "cannot be unmixed from 1"),
    (lambda: oxygenation.unmix_chromophores(np.ones((2, 4, 4)), [750, 1100]), "outside"),
    (lambda: oxygenation.unmix_chromophores(np.ones((2, 4, 4)), [750, 800], ("Hb", "ICG")), "unknown chromophore"),
    (lambda: oxygenation.unmix_chromophores(np.ones((2, 4, 4)), [750, 800], axis=3), "out of range"),
    (lambda: oxygenation.so2(np.ones((2, 4, 4)), ("Hb", "Hb")), "not HbO2"),
    (lambda: oxygenation.so2(np.ones((3, 4, 4)), ("Hb", "HbO2")), "3 entries"),
    (lambda: oxygenation.so2(np.ones((2, 4, 4)), ("Hb", "HbO2"), mask=np.ones((3, 3), bool)), "does not fit"),
    (lambda: oxygenation.signal_mask(np.ones((2, 4, 4)), fraction=2), "fraction"),
])
def test_refusals(call, message):
    with pytest.raises(ValueError, match=message):
        call()
