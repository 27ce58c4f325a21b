"""Units end to end: a point source at a known position in metres comes back at that position
on the image's axes, through the one-call pipeline and through the back-projection, with
2-D and 3-D arrays."""
from __future__ import annotations

import numpy as np
import pytest

import korvexctcl
from synthetic import FS, C, peak_position, pulses, recording, ring, sphere

SOURCES = [(0.0, 0.0), (0.006, -0.004), (-0.0075, 0.0052)]
ARRAYS = {"ring": ring, "sphere": sphere}


@pytest.mark.parametrize("array", sorted(ARRAYS))
@pytest.mark.parametrize("source", SOURCES, ids=lambda s: f"{s[0] * 1e3:+.1f}mm_{s[1] * 1e3:+.1f}mm")
def test_reconstruct_finds_the_source_where_it_is(unit_response, array, source):
    sensors = ARRAYS[array](256)
    raw = recording(sensors, [source], noise=10.0)
    n, fov = 161, 0.03
    pipeline = unit_response.pipeline(sensors, FS, C, n, fov)
    image = pipeline(raw)
    x, y = peak_position(image, pipeline.x, pipeline.y)
    # The brightest pixel, not a sub-pixel peak: within one pixel (0.19 mm).
    pitch = fov / (n - 1)
    assert abs(x - source[0]) <= pitch and abs(y - source[1]) <= pitch, (x, y, source)
    np.testing.assert_allclose(pipeline.x, korvexctcl.pixel_axes(n, pitch)[0])


@pytest.mark.parametrize("array", sorted(ARRAYS))
def test_backproject_finds_the_source_where_it_is(ctx, array):
    sensors = ARRAYS[array](128)
    source = (-0.005, 0.0035)
    t0 = 15e-6  # the signals start 15 us after the shot
    signals = pulses(sensors, [source], t0=t0, samples=1200).astype(np.float32)
    n, pitch = 121, 0.1e-3
    image = ctx.backproject(signals, sensors, FS, C, n, pitch, t0=t0)
    x, y = peak_position(image, *korvexctcl.pixel_axes(n, pitch))
    # Nearest-sample delays at 0.0375 mm per sample: the peak lies within one pixel (0.1 mm).
    assert abs(x - source[0]) <= pitch and abs(y - source[1]) <= pitch, (x, y)


def _impulse(peak: int) -> np.ndarray:
    """A zero-phase band-pass response (5 MHz at 40 MHz) peaking at sample `peak` of 2030."""
    t = np.arange(2030) - peak
    return np.exp(-0.5 * (t / 3.75) ** 2) * np.cos(2 * np.pi * 0.125 * t)


@pytest.mark.parametrize("offset", [0, 10, -7], ids=lambda o: f"peak_{o:+d}")
@pytest.mark.parametrize("deconvolve", [True, False], ids=["deconvolved", "band_limited"])
def test_response_peaking_off_its_centre_moves_nothing(ctx, offset, deconvolve):
    """A point recorded through a response that peaks off the centre of its samples (the peak
    is the arrival) comes back where it is on the lower half of a ring, where an error in time
    would move it: deconvolved by that response or only band-limited."""
    sensors = ring(256)
    sensors = sensors[sensors[:, 1] < 0]
    source = (0.003, -0.004)
    h = _impulse(1015 + offset)
    clean = pulses(sensors, [source])
    # Convolved about the peak: sample 1015 + offset of the response is lag 0.
    full = np.array([np.convolve(column, h) for column in clean])
    signal = full[:, 1015 + offset:1015 + offset + clean.shape[1]]
    raw = np.clip(np.rint(20000.0 + 3000.0 * signal), 0, 65535).astype(np.uint16)
    ctx.setup_response(h if deconvolve else None, 1e6, 8e6, FS)
    n, fov = 201, 0.04
    pipeline = ctx.pipeline(sensors, FS, C, n, fov)
    image = pipeline(raw)
    x, y = peak_position(image, pipeline.x, pipeline.y)
    pitch = fov / (n - 1)
    # The brightest pixel: within one pixel (0.2 mm); a response taken about its centre instead
    # would move the point by about 1.3 offset samples (0.5 mm for 10).
    assert abs(x - source[0]) <= pitch and abs(y - source[1]) <= pitch, (x, y, source)
