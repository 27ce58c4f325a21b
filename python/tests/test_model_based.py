"""The model-based reconstruction through the package: the same images as the C calls made with
the records it builds, a point source found where it is (in metres, on the pixel axes the class
documents), and the refusals."""
from __future__ import annotations

import ctypes

import numpy as np
import pytest

import korvexctcl
from korvexctcl import _native
from synthetic import C, FS, RADIUS, pulses

SENSORS, N, SIDE = 32, 32, 0.02


def ring_positions():
    angles = korvexctcl.mirror_ring_angles(SENSORS)
    return angles, RADIUS * np.stack([np.cos(angles), np.sin(angles)], axis=1)


def frames(sources):
    """Eight frames of point sources as the model sees them: the time derivative of a pulse at
    the time of flight (the model is the derivative of the arcs' integrals), the pulse wider than
    one of the model's time steps (about 17 raw samples here), which the resampling onto the
    model's grid would otherwise step over."""
    angles, positions = ring_positions()
    shape = np.gradient(pulses(positions, sources, width=10.0), axis=1)
    raw = [np.clip(np.rint(20000.0 + (2000.0 + 100 * f) * shape / np.abs(shape).max()), 0, 65535) for f in range(8)]
    return angles, np.ascontiguousarray(np.stack(raw).astype(np.uint16))


def test_mirror_ring_angles_pair_up():
    angles = korvexctcl.mirror_ring_angles(8)
    assert np.allclose(angles + angles[::-1], np.pi)
    with pytest.raises(ValueError):
        korvexctcl.mirror_ring_angles(7)


def test_point_source_comes_back_at_its_position(ctx):
    source = (0.004, -0.003)
    angles, raw = frames([source])
    model = ctx.mbr(angles, RADIUS, FS, C, N, field_of_view=SIDE, f_low=0.0, f_high=0.0)
    try:
        images = model(raw)
        assert images.shape == (8, N, N)
        pitch = model.pitch
        axis = (np.arange(N) - (N - 1) / 2) * pitch
        for f in range(8):
            row, col = np.unravel_index(int(np.argmax(images[f])), (N, N))
            assert abs(axis[col] - source[0]) <= 1.5 * pitch
            assert abs(-axis[row] - source[1]) <= 1.5 * pitch
    finally:
        model.close()


def test_wrapper_equals_the_c_calls(ctx):
    angles, raw = frames([(0.0, 0.002)])
    model = ctx.mbr(angles, RADIUS, FS, C, N, field_of_view=SIDE, f_low=0.2e6, f_high=9e6)
    try:
        ours = model(raw, maxit=5).copy()
        params = _native.ReconParams()
        params.near_distance, params.far_distance = (RADIUS - SIDE / 2) * 1e3, (RADIUS + SIDE / 2) * 1e3
        for f in range(8):
            params.c[f] = C * 1e-3
        params.fs, params.q = FS * 1e-6, 1.0
        params.raw_count, params.channels, params.N, params.n, params.maxit = raw.shape[2], SENSORS, SENSORS, N, 5
        theirs = np.empty(8 * N * N, dtype=np.float32)
        _native.call("ReconMBR", theirs.ctypes.data, raw.ctypes.data, ctypes.byref(params))
        assert np.array_equal(ours.swapaxes(-1, -2).ravel(), theirs)
    finally:
        model.close()


def test_refusals(ctx):
    angles, raw = frames([(0.0, 0.0)])
    with pytest.raises(ValueError):
        ctx.mbr(angles, RADIUS, FS, C, N + 1, field_of_view=SIDE)
    with pytest.raises(korvexctcl.Error) as failure:
        ctx.mbr(2 * np.pi * np.arange(SENSORS) / SENSORS, RADIUS, FS, C, N, field_of_view=SIDE)
    assert failure.value.operation == "PrepareMBR"
    model = ctx.mbr(angles, RADIUS, FS, C, N, field_of_view=SIDE)
    try:
        with pytest.raises(ValueError):
            model(raw[:7])
        with pytest.raises(ValueError):
            model(raw.astype(np.int32))
        with pytest.raises(ValueError):
            model(raw, c=np.nan)
    finally:
        model.close()
    with pytest.raises(korvexctcl.Error):
        model(raw)
