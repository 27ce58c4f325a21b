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
    # The pipeline takes its samples two raw samples ahead of the window (0.075 mm at 40 MHz
    # and 1500 m/s), which widens a point into a small ring: within one pixel (0.19 mm).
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
