"""The model-based reconstruction through the package: the same images as the C calls made with
the records it builds, a point source found where it is (in metres, on the pixel axes the class
documents), and the refusals."""
from __future__ import annotations

import ctypes
import logging
import re
import warnings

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
        ctx.mbr(angles, RADIUS, FS, C, 1, field_of_view=SIDE)
    with pytest.raises(ValueError):  # an odd n needs half a pitch below near
        ctx.mbr(angles, RADIUS, FS, C, N + 1, near=0.0, far=SIDE)
    with pytest.raises(korvexctcl.Error) as failure:
        ctx.mbr(2 * np.pi * np.arange(SENSORS) / SENSORS, RADIUS, FS, C, N, field_of_view=SIDE)
    assert failure.value.operation == "PrepareMBR"
    model = ctx.mbr(angles, RADIUS, FS, C, N, field_of_view=SIDE)
    try:
        with pytest.raises(ValueError):
            model(np.ascontiguousarray(raw[:, :7]))
        with pytest.raises(ValueError):
            model(raw[0])
        with pytest.raises(ValueError):
            model(raw.astype(np.int32))
        with pytest.raises(ValueError):
            model(raw, c=np.nan)
    finally:
        model.close()
    with pytest.raises(korvexctcl.Error):
        model(raw)


# -- model files kept by geometry ----------------------------------------------------------

BASE = dict(radius=RADIUS, fs=FS, c=C, n=N, field_of_view=SIDE, q=1.0)

# (case, change to BASE, whether the model changes)
GEOMETRY_CHANGES = [
    ("speed_of_sound", dict(c=C + 10.0), True),
    ("sampling_rate", dict(fs=FS / 2), True),
    ("image_side", dict(n=N + 2), True),
    ("field_of_view", dict(field_of_view=SIDE * 1.1), True),
    ("near_far", dict(field_of_view=None, near=RADIUS - SIDE / 2 + 1e-4, far=RADIUS + SIDE / 2), True),
    ("samples_per_pixel", dict(q=1.5), True),
    ("radius", dict(radius=RADIUS * 1.05), True),
    ("channel_count", dict(sensors=SENSORS + 2), True),
    ("channel_order", dict(reverse=True), True),  # still mirror pairs, other projections
    # The band limits and the impulse response shape each frame's deconvolution, not the model.
    ("band_limits", dict(f_low=1e6, f_high=5e6), False),
    ("impulse_response", dict(impulse=np.exp(-0.5 * ((np.arange(2030) - 1015) / 2.0) ** 2)), False),
]


def prepare(ctx, sensors=SENSORS, reverse=False, **change):
    args = dict(BASE, **change)
    angles = korvexctcl.mirror_ring_angles(sensors)
    angles = angles[::-1] if reverse else angles
    model = ctx.mbr(angles, args.pop("radius"), args.pop("fs"), args.pop("c"), args.pop("n"), **args)
    path = model.model_file
    model.close()
    return path


@pytest.mark.parametrize("change, differs", [g[1:] for g in GEOMETRY_CHANGES], ids=[g[0] for g in GEOMETRY_CHANGES])
def test_each_geometry_has_its_own_model_file(ctx, monkeypatch, tmp_path, change, differs):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    base = prepare(ctx)
    other = prepare(ctx, **change)
    assert base.parent == other.parent == tmp_path / "cache" / "korvexctcl"
    assert re.fullmatch(r"mbr-[0-9a-f]{32}\.chs4", base.name), base.name
    assert (base != other) == differs
    assert base.is_file() and other.is_file()
    # Each model with its geometry record, and no partial file.
    assert sorted(p.name for p in base.parent.iterdir()) == sorted(
        {name + suffix for name in (base.name, other.name) for suffix in ("", ".geometry")})


def test_the_same_geometry_loads_its_file(ctx, monkeypatch, tmp_path, caplog, capfd):
    caplog.set_level(logging.DEBUG, logger="korvexctcl")
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "xdg"))
    angles, raw = frames([(0.003, 0.001)])
    model = ctx.mbr(angles, RADIUS, FS, C, N, field_of_view=SIDE)
    try:
        first = model(raw, maxit=5).copy()
    finally:
        model.close()
    path = model.model_file
    assert path.parent == tmp_path / "xdg" / "korvexctcl" and path.is_file()
    assert (path.parent.stat().st_mode & 0o777) == 0o700
    built = caplog.text
    # The library's lines reach the logger, the build's progress at DEBUG, and never stdout.
    assert "[BUILDING-MODEL]" in built and capfd.readouterr().out == ""
    assert {r.levelname for r in caplog.records if "[BUILDING-MODEL]" in r.getMessage()} == {"DEBUG"}
    assert {r.levelname for r in caplog.records if r.getMessage().startswith("Save: (OK)")} == {"INFO"}
    caplog.clear()
    assert "Load: (OK)" not in built and f"Save: (OK) {path}" in built
    size = path.stat().st_size

    again = ctx.mbr(angles, RADIUS, FS, C, N, field_of_view=SIDE)
    try:
        second = again(raw, maxit=5)
        assert again.model_file == path
        loaded = caplog.text
        assert f"Load: (OK) {path}" in loaded and "could not be checked" not in loaded
        np.testing.assert_array_equal(second, first)
    finally:
        again.close()
    assert path.stat().st_size == size

    # A damaged file (cut short) is refused by the library and the model built and saved anew.
    path.write_bytes(path.read_bytes()[:1000])
    rebuilt = ctx.mbr(angles, RADIUS, FS, C, N, field_of_view=SIDE)
    try:
        np.testing.assert_array_equal(rebuilt(raw, maxit=5), first)
    finally:
        rebuilt.close()
    assert path.stat().st_size == size


def test_no_model_file_and_a_cache_that_cannot_be_made(ctx, monkeypatch, tmp_path, caplog):
    caplog.set_level(logging.DEBUG, logger="korvexctcl")
    from korvexctcl import model_cache

    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "xdg"))
    assert prepare(ctx, model_file=False) is None
    assert not (tmp_path / "xdg").exists()

    # A cache folder under a file cannot be made (whoever runs the test): no file, one warning.
    (tmp_path / "plain").write_bytes(b"")
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "plain" / "cache"))
    monkeypatch.setattr(model_cache, "_warned", False)
    with pytest.warns(RuntimeWarning, match="no model cache"):
        assert prepare(ctx) is None
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert prepare(ctx, c=C + 1.0) is None  # warned once only
    assert "Save: (OK)" not in caplog.text

    # A relative XDG_CACHE_HOME is ignored, as the base directory rules say.
    monkeypatch.setenv("XDG_CACHE_HOME", "relative")
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    assert prepare(ctx).parent == tmp_path / "home" / ".cache" / "korvexctcl"

    # A path of the caller's own is used as given.
    own = tmp_path / "own.chs4"
    assert prepare(ctx, model_file=own) == own and own.is_file()
    caplog.clear()
    prepare(ctx, model_file=str(own))
    assert f"Load: (OK) {own}" in caplog.text
    with pytest.raises(ValueError, match="model_file"):
        prepare(ctx, model_file=1)
