"""The model-based solvers through the package: the same images and per-frame outputs as
ReconMBRWithOptions called with the record built by hand, any number of frames in batches of
eight, an odd image side, the L-curve of one frame, where the library's lines go, and the
refusals."""
from __future__ import annotations

import ctypes
import importlib.util
import logging

import numpy as np
import pytest

import korvexctcl
from korvexctcl import _native
from conftest import REPOSITORY
from synthetic import C, FS, RADIUS, pulses

SENSORS, N, SIDE = 32, 32, 0.02


def point_frames(sources, count=8, sensors=SENSORS):
    """`count` frames of point sources as the model sees them (the time derivative of a pulse
    wider than the model's time step), each frame's amplitude its own."""
    angles = korvexctcl.mirror_ring_angles(sensors)
    positions = RADIUS * np.stack([np.cos(angles), np.sin(angles)], axis=1)
    shape = np.gradient(pulses(positions, sources, width=10.0), axis=1)
    shape /= np.abs(shape).max()
    raw = [np.clip(np.rint(20000.0 + (2000.0 + 100 * f) * shape), 0, 65535) for f in range(count)]
    return angles, np.ascontiguousarray(np.stack(raw).astype(np.uint16))


@pytest.fixture(scope="module")
def model(ctx):
    angles, _ = point_frames([(0.0, 0.0)])
    prepared = ctx.mbr(angles, RADIUS, FS, C, N, field_of_view=SIDE, f_low=0.2e6, f_high=9e6, model_file=False)
    yield prepared
    prepared.close()


def c_call(raw, solver, band, damping, maxit, nn_maxit=0, n=N, c=C, power=0.0):
    """ReconMBRWithOptions on eight frames with a record made here: the images [row, col] and
    the record."""
    params = _native.ReconParams()
    params.near_distance, params.far_distance = (RADIUS - SIDE / 2) * 1e3, (RADIUS + SIDE / 2) * 1e3
    speeds = np.broadcast_to(c, (8,))
    powers = np.broadcast_to(power, (8,))
    for f in range(8):
        params.c[f] = speeds[f] * 1e-3
        params.power[f] = powers[f]
    params.fs, params.q = FS * 1e-6, 1.0
    params.raw_count, params.channels, params.N, params.n, params.maxit = raw.shape[-1], SENSORS, SENSORS, n, maxit
    o = _native.MBRSolveOptions()
    o.size, o.solver, o.frame_band, o.maxit, o.nn_maxit = 328, solver, band, maxit, nn_maxit
    for f, value in enumerate(np.broadcast_to(damping, (8,))):
        o.damping[f] = value
    images = np.empty(8 * n * n, np.float32)
    _native.call("ReconMBRWithOptions", images.ctypes.data, np.ascontiguousarray(raw).ctypes.data,
                 ctypes.byref(params), ctypes.byref(o))
    return images.reshape(8, n, n).swapaxes(-1, -2), o


PER_FRAME = ("iterations", "flags", "relative_residual", "residual_norm", "solution_norm", "damping_used",
             "nn_iterations", "nn_flags")
LAMBDAS = [0.0, 1e-12, 2e-12, 5e-12, 1e-11, 2e-11, 5e-11, 1e-10]

# (case, the wrapper's arguments, the record's solver, band, damping, maxit, nn_maxit)
SOLVES = [
    ("lsqr_no_high_pass", dict(solver="lsqr", band="no_high_pass", maxit=5), 0, 1, 0.0, 5, 0),
    ("damped_default", dict(solver="damped", maxit=10), 1, 2, -1.0, 10, 0),
    ("damped_no_high_pass", dict(solver="damped", band="no_high_pass", maxit=10), 1, 1, -1.0, 10, 0),
    ("damped_per_frame_set_up_band", dict(solver="damped", band="set-up", damping=LAMBDAS, maxit=10), 1, 0,
     LAMBDAS, 10, 0),
    ("non_negative_default", dict(solver="non_negative", maxit=10), 2, 2, -1.0, 10, 0),
    ("non_negative_given", dict(solver="non_negative", damping=3e-12, maxit=6, nn_maxit=4), 2, 2, 3e-12, 6, 4),
]


@pytest.mark.parametrize("kwargs, solver, band, damping, maxit, nn_maxit", [s[1:] for s in SOLVES],
                         ids=[s[0] for s in SOLVES])
def test_solvers_equal_the_c_call(model, kwargs, solver, band, damping, maxit, nn_maxit):
    _, raw = point_frames([(0.003, -0.002), (-0.004, 0.001)])
    ours = model(raw, **kwargs)
    theirs, record = c_call(raw, solver, band, damping, maxit, nn_maxit)
    np.testing.assert_array_equal(ours, theirs)
    got = model.last_solve
    assert got.solver == kwargs["solver"] and got.band == {0: "set-up", 1: "no_high_pass", 2: "model"}[band]
    for name in PER_FRAME:
        np.testing.assert_array_equal(getattr(got, name), np.asarray(getattr(record, name)), err_msg=name)
    assert got.model_norm == pytest.approx(record.model_norm, rel=0, abs=0)
    if solver == 2:
        assert ours.min() >= 0.0
    if solver and np.all(np.asarray(damping) < 0):
        np.testing.assert_allclose(got.damping_used, np.float32(0.05) * np.float32(got.model_norm), rtol=1e-6)


def test_default_call_is_reconmbr(model):
    """The default call (and solver="lsqr" on the set-up's band) is ReconMBR's: no record."""
    _, raw = point_frames([(0.002, 0.002)])
    ours = model(raw, maxit=5).copy()
    theirs, _ = c_call(raw, 0, 0, 0.0, 5)  # LSQR as ReconMBR's gives its images to the bit
    np.testing.assert_array_equal(ours, theirs)
    assert model.last_solve is None
    np.testing.assert_array_equal(model(raw, solver="lsqr", band="set-up", maxit=5), ours)


def test_any_number_of_frames(model):
    """Eleven frames: the first eight one device call, the last three a call padded with copies
    of the last frame; the same frames as (3, 4) frames x wavelengths with a speed of sound per
    frame broadcast over the wavelengths."""
    _, raw = point_frames([(0.001, -0.004)], count=12)
    speeds = C + np.array([-6.0, 0.0, 6.0])
    images = model(raw[:11], solver="damped", maxit=8, c=1500.0)
    assert images.shape == (11, N, N)
    first, _ = c_call(raw[:8], 1, 2, -1.0, 8)
    last, record = c_call(raw[[8, 9, 10, 10, 10, 10, 10, 10]], 1, 2, -1.0, 8)
    np.testing.assert_array_equal(images[:8], first)
    np.testing.assert_array_equal(images[8:], last[:3])
    assert model.last_solve.iterations.shape == (11,)
    np.testing.assert_array_equal(model.last_solve.residual_norm[8:], np.asarray(record.residual_norm)[:3])

    grid = raw.reshape(3, 4, SENSORS, raw.shape[-1])
    by_wavelength = model(grid, solver="damped", maxit=8, c=speeds[:, None], power=2.0)
    assert by_wavelength.shape == (3, 4, N, N) and model.last_solve.flags.shape == (3, 4)
    flat = model(raw, solver="damped", maxit=8, c=np.repeat(speeds, 4), power=2.0)
    np.testing.assert_array_equal(by_wavelength.reshape(12, N, N), flat)
    one, _ = c_call(raw[[8, 9, 10, 11, 11, 11, 11, 11]], 1, 2, -1.0, 8, c=speeds[[2, 2, 2, 2, 2, 2, 2, 2]],
                    power=2.0)
    np.testing.assert_array_equal(by_wavelength[2], one[:4])


def subpixel_peak(image):
    """(row, col) of the largest pixel refined by a parabola through it and its neighbours."""
    row, col = np.unravel_index(int(np.argmax(image)), image.shape)

    def vertex(a, b, c):
        return 0.5 * (a - c) / (a - 2 * b + c)

    return (row + vertex(image[row - 1, col], image[row, col], image[row + 1, col]),
            col + vertex(image[row, col - 1], image[row, col], image[row, col + 1]))


@pytest.mark.parametrize("n", [33, 65])
def test_odd_side_finds_a_point_where_it_is(ctx, n):
    """Odd n: the model of n + 1 on a field one pitch wider, resampled; a point source on the odd
    grid's pixel centre (off the even grid's by half a pixel) is found within half a pixel."""
    pitch = SIDE / (n - 1)
    source = (7 * pitch, -5 * pitch)
    angles, raw = point_frames([source])
    odd = ctx.mbr(angles, RADIUS, FS, C, n, field_of_view=SIDE, f_low=0.2e6, f_high=9e6, model_file=False)
    try:
        assert (odd.n, odd.model_n) == (n, n + 1) and odd.pitch == pytest.approx(pitch)
        images = odd(raw, solver="damped")
        assert images.shape == (8, n, n)
    finally:
        odd.close()
    for f in range(8):
        row, col = subpixel_peak(images[f])
        x, y = (col - (n - 1) / 2) * pitch, ((n - 1) / 2 - row) * pitch
        assert abs(x - source[0]) <= 0.5 * pitch and abs(y - source[1]) <= 0.5 * pitch, (f, x, y)


def phantom_module():
    spec = importlib.util.spec_from_file_location("phantom_scan", REPOSITORY / "scripts" / "phantom_scan.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_lcurve_of_the_phantom(ctx):
    """The demo's spheres seen by a 64-sensor mirror ring with noise: the residual rises and the
    solution norm falls with λ; at the corner the phantom error (after the best scale) is no
    worse than at either end of the range and within 20 % of the best λ's (measured: 0.725,
    0.728 at the smallest λ, 0.766 at the largest, 0.636 at the best)."""
    ps = phantom_module()
    channels, n, side = 64, 49, 0.025
    angles = korvexctcl.mirror_ring_angles(channels)
    sensors = ps.RADIUS * np.stack([np.cos(angles), np.sin(angles), np.zeros(channels)], axis=1)
    h = ps.sensor_impulse()
    p0 = np.array([1.0, 0.8, 0.6, 1.2, 1.0])
    signal = ps.sensor_signal(ps.sphere_pressure(sensors, ps.CENTRES, ps.RADII, p0), h)
    noise = np.random.default_rng(3).standard_normal(signal.shape)
    raw = np.clip(np.floor(32768 + 8000 * signal / np.abs(signal).max() + 80 * noise + 0.5), 0, 65535)
    raw = np.ascontiguousarray(raw.astype(np.uint16))
    model = ctx.mbr(angles, ps.RADIUS, ps.FS, ps.C, n, field_of_view=side, impulse=h, model_file=False)
    try:
        model(raw[None], solver="damped")
        norm = model.last_solve.model_norm
        lambdas = np.geomspace(1e-4, 2, 16) * norm
        curve = model.lcurve(raw, lambdas)
        images = model(np.stack([raw] * lambdas.size), solver="damped", damping=lambdas, maxit=200)
    finally:
        model.close()
    np.testing.assert_array_equal(curve.damping, lambdas)
    assert (np.diff(curve.residual_norm) >= -1e-3 * curve.residual_norm[1:]).all()
    assert (np.diff(curve.solution_norm) <= 1e-3 * curve.solution_norm[1:]).all()
    assert 0 < curve.corner_index < lambdas.size - 1 and curve.corner == lambdas[curve.corner_index]
    x = (np.arange(n) - (n - 1) / 2) * side / (n - 1)
    X, Y = np.meshgrid(x, -x)
    truth = np.zeros((n, n))
    for (cx, cy, _), r, p in zip(ps.CENTRES, ps.RADII, p0):
        truth[(X - cx) ** 2 + (Y - cy) ** 2 <= r * r] = p

    def error(image):
        scale = (image * truth).sum() / (image * image).sum()
        return np.linalg.norm(scale * image - truth) / np.linalg.norm(truth)

    errors = np.array([error(image) for image in images])
    at_corner = errors[curve.corner_index]
    assert at_corner <= errors[0] and at_corner <= errors[-1] and at_corner <= 1.2 * errors.min(), errors


def test_lcurve_corner_of_a_known_curve():
    """An L of two straight branches in log-log, met at one point: the corner is that point."""
    residual = np.array([1.0, 1.001, 1.01, 1.1, 3.0, 10.0, 30.0])
    solution = np.array([1e6, 1e4, 1e2, 1.0, 0.95, 0.9, 0.85])
    k = korvexctcl.model_based.lcurve_corner(residual, solution)
    assert np.isnan(k[0]) and np.isnan(k[-1]) and int(np.nanargmax(k)) == 3


def test_lines_go_to_the_logger_and_verbose_prints_them(model, caplog, capfd):
    _, raw = point_frames([(0.0, 0.003)])
    caplog.set_level(logging.DEBUG, logger="korvexctcl")
    model(raw, solver="damped", maxit=3)
    assert capfd.readouterr().out == ""
    # The solvers' summaries reach the logger (at DEBUG: the sink's INFO lines are ReconMBR's
    # "Frame k: iter" ones).
    summaries = [r for r in caplog.records if r.getMessage().startswith("Frame ")]
    assert len(summaries) == 8 and all("lambda = " in r.getMessage() for r in summaries)
    assert "MBR damped LSQR of 8 frames in " in caplog.text
    caplog.clear()
    before = list(logging.getLogger("korvexctcl").handlers)
    model(raw[:3], maxit=3, verbose=True)
    printed = capfd.readouterr().out
    assert printed.count("Starting iteration ") == 3 and "Frame 0: iter = 3" in printed
    assert logging.getLogger("korvexctcl").handlers == before
    assert "Starting iteration 1" in caplog.text  # the logger has them too


REFUSALS = [
    ("unknown_solver", dict(solver="cg")),
    ("unknown_band", dict(band="none")),
    ("damping_for_lsqr", dict(damping=0.1)),
    ("negative_damping", dict(solver="damped", damping=-1.0)),
    ("damping_of_another_shape", dict(solver="damped", damping=[0.1] * 3)),
    ("tolerance_above_one", dict(solver="damped", tol=1.5)),
    ("tolerance_below_float_epsilon", dict(solver="damped", nn_tol=1e-9)),
    ("too_many_iterations", dict(maxit=100001)),
    ("c_of_another_shape", dict(c=[1500.0] * 3)),
]


@pytest.mark.parametrize("kwargs", [r[1] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_refusals(model, kwargs):
    _, raw = point_frames([(0.0, 0.0)])
    with pytest.raises(ValueError):
        model(raw, **kwargs)


@pytest.mark.parametrize("shape", [(SENSORS, 2030), (8, SENSORS - 1, 2030), (0, SENSORS, 2030),
                                   (1, 1, 8, SENSORS, 2030)])
def test_refused_shapes(model, shape):
    with pytest.raises(ValueError):
        model(np.zeros(shape, np.uint16))
