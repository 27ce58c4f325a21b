"""The images the command makes are centred on the origin: pixel centres from -fov/2 to +fov/2,
and a point source comes back within half a pixel of where it is, at odd and even pixel counts,
as envelope and as plain images (the library's own grid lies 1.5 or 2 pixels off that one)."""
from __future__ import annotations

import numpy as np
import pytest

from korvexctcl import geometry
from korvexctcl.envelope import envelope_reconstruct
from korvexctcl.imaging import ImageMaker
from synthetic import FS, C, recording, ring

FOV = 0.025


def subpixel_peak(image: np.ndarray) -> tuple:
    """(row, col) of the image's maximum refined by a parabola through it and its neighbours
    along each axis."""
    row, col = np.unravel_index(int(np.argmax(image)), image.shape)

    def vertex(a: float, b: float, c: float) -> float:
        d = a - 2 * b + c
        return 0.0 if d == 0 else 0.5 * (a - c) / d

    return (row + vertex(image[row - 1, col], image[row, col], image[row + 1, col]),
            col + vertex(image[row, col - 1], image[row, col], image[row, col + 1]))


@pytest.mark.parametrize("n", [200, 333])
def test_the_centred_axes_run_from_minus_to_plus_half_the_side(n):
    pitch = FOV / (n - 1)
    x, y = geometry.centred_axes(n, pitch)
    np.testing.assert_allclose([x[0], x[-1], y[0], y[-1]], [-FOV / 2, FOV / 2, FOV / 2, -FOV / 2], atol=1e-15)
    # The library's grid is the centred one moved by grid_offset pixels to the left and up.
    lx, ly = geometry.pixel_axes(n, pitch)
    np.testing.assert_allclose(lx, x - geometry.grid_offset(n) * pitch, atol=1e-15)
    np.testing.assert_allclose(ly, y + geometry.grid_offset(n) * pitch, atol=1e-15)
    assert geometry.grid_offset(n) == (1.5 if n % 2 else 2.0)


@pytest.mark.parametrize("envelope", [True, False], ids=["envelope", "plain"])
@pytest.mark.parametrize("source", [(0.0, 0.0), (0.004, -0.003), (-0.0071, 0.0052)])
@pytest.mark.parametrize("n", [200, 333])
def test_a_point_comes_back_within_half_a_pixel(ctx, n, source, envelope):
    sensors = ring(256)
    raw = recording(sensors, [source])
    ctx.setup_response(None, 1e6, 8e6, FS)
    try:
        maker = ImageMaker(ctx, sensors, FS, C, n, FOV, envelope=envelope)
        image = maker(raw)
        # The same reconstruction with the real positions: the library's own grid.
        uncorrected = (envelope_reconstruct(ctx, raw, sensors, FS, C, n, FOV) if envelope
                       else ctx.pipeline(sensors, FS, C, n, FOV)(raw))
    finally:
        ctx.set_response(np.ones(4096))
    pitch = FOV / (n - 1)
    for picture, shift in ((image, 0.0), (uncorrected, geometry.grid_offset(n))):
        row, col = subpixel_peak(picture)
        x = np.interp(col, np.arange(n), maker.x)
        y = np.interp(row, np.arange(n), maker.y)
        # Read on the centred axes, the uncorrected image puts the point shift pixels right and down.
        assert abs(x - shift * pitch - source[0]) < 0.5 * pitch, (x, source, shift)
        assert abs(y + shift * pitch - source[1]) < 0.5 * pitch, (y, source, shift)


def test_three_dimensional_sensors_in_the_plane_use_the_two_dimensional_back_projection(ctx):
    sensors2 = ring(256)
    sensors3 = np.concatenate([sensors2, np.zeros((256, 1))], axis=1)
    ctx.set_response(np.ones(4096))
    raw = recording(sensors2, [(0.003, 0.002)])
    a = ImageMaker(ctx, sensors2, FS, C, 101, 0.02)(raw)
    b = ImageMaker(ctx, sensors3, FS, C, 101, 0.02)(raw)
    np.testing.assert_array_equal(a, b)
