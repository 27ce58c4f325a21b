"""Figures people can read: a colour range that a few extreme pixels do not set, 0 at the bottom
of an envelope's, symmetric about 0 for a bipolar image; sO2 on a fixed 0 ... 1 scale with the
masked pixels showing the grey image beneath; titles and millimetre axes."""
from __future__ import annotations

import io

import matplotlib.image
import numpy as np
import pytest

from korvexctcl.figures import colour_range, image_figure, save_png, so2_figure

rng = np.random.default_rng(3)
SPECKLE = rng.random((100, 100))  # uniform 0 ... 1
HOT = SPECKLE.copy()
HOT[3, 7] = 1e6  # one hot pixel
BIPOLAR = rng.standard_normal((100, 100))
BIPOLAR[50, 50] = -1e6


# (case, image, envelope flag, expected range, tolerance): percentiles of known distributions.
CASES = [
    ("envelope_uniform", SPECKLE, None, (0.0, 0.995), 0.01),
    ("envelope_hot_pixel_ignored", HOT, None, (0.0, 0.995), 0.01),
    ("bipolar_symmetric", BIPOLAR, None, (-2.81, 2.81), 0.15),  # |N(0,1)| at 99.5 %: 2.807
    ("blank", np.zeros((8, 8)), None, (0.0, 1.0), 0.0),
    ("nan_ignored", np.where(SPECKLE > 0.5, np.nan, SPECKLE), True, (0.0, 0.4975), 0.01),
]


@pytest.mark.parametrize("image, envelope, expected, tolerance", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_colour_range(image, envelope, expected, tolerance):
    low, high = colour_range(image, envelope)
    assert low == pytest.approx(expected[0], abs=tolerance) and high == pytest.approx(expected[1], abs=tolerance)


def render(fig) -> np.ndarray:
    buffer = io.BytesIO()
    save_png(fig, buffer)
    buffer.seek(0)
    return matplotlib.image.imread(buffer, format="png")


def test_masked_so2_pixels_show_the_grey_image_beneath():
    n = 41
    pitch = 0.02 / (n - 1)
    background = np.tile(np.linspace(0, 1, n), (n, 1))  # grey ramp, left dark, right bright
    so2 = np.full((n, n), np.nan)
    so2[:, :20] = 1.0  # the left half unmasked and fully oxygenated
    fig = so2_figure(so2, background, pitch, "sO2, frame 0")
    ax = fig.axes[0]
    assert ax.get_title() == "sO2, frame 0" and ax.get_xlabel() == "x (mm)"
    assert fig.axes[1].get_ylim() == (0.0, 1.0)  # the colour bar: a fixed 0 ... 1 scale
    png = render(fig)
    height = png.shape[0]

    def colour(x_mm: float, y_mm: float) -> np.ndarray:
        u, v = ax.transData.transform((x_mm, y_mm))
        return png[int(height - v), int(u), :3]

    left = colour(-5.0, 0.0)  # unmasked, sO2 = 1: the top of the colour map, not grey
    assert np.ptp(left) > 0.3
    right = colour(7.0, 0.0)  # masked: the grey background (equal channels), bright at the right
    assert np.ptp(right) < 0.02 and right.mean() > 0.5
    assert np.ptp(colour(0.3, 0.0)) < 0.02  # the masked middle is grey too


def test_image_figure_has_centred_millimetre_axes_and_an_envelope_range():
    n = 101
    image = np.random.default_rng(5).random((n, n))
    fig = image_figure(image, 0.025 / (n - 1), "scan: frame 0, 750 nm")
    ax = fig.axes[0]
    assert ax.get_title() == "scan: frame 0, 750 nm"
    half = 12.5 + 0.125  # pixel centres at -/+ 12.5 mm, and half a 0.25 mm pixel beyond
    assert ax.get_xlim() == pytest.approx((-half, half)) and ax.get_ylim() == pytest.approx((-half, half))
    low, high = ax.images[0].get_clim()
    assert low == 0.0 and high == pytest.approx(np.percentile(image, 99.5))
    assert fig.axes[1].get_ylabel() == "envelope (a.u.)"
