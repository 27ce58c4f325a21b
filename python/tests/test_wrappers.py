"""Every wrapper against the C call it wraps (same inputs by hand, in the library's own units
and layouts: the results must be identical), and against the NumPy/SciPy oracles."""
from __future__ import annotations

import ctypes
import threading

import numpy as np
import pytest

import korvexctcl
from korvexctcl import _native
from conftest import run_oracle
from synthetic import FS, C, recording, ring, sphere

GEOMETRIES = {"2d": ring, "3d": sphere}


def c_image(flat: np.ndarray, n: int) -> np.ndarray:
    """The library's column-major image (pixel (row, col) at row + n * col) as [row, col]."""
    return flat.reshape(n, n).T


def rows_of(sensors: np.ndarray) -> np.ndarray:
    return np.ascontiguousarray(np.asarray(sensors).T, dtype=np.float32)


def round_half_away(a: np.ndarray) -> np.ndarray:
    return np.where(np.isfinite(a), np.sign(a) * np.floor(np.abs(a) + 0.5), 0.0)


def reference_backprojection(signals, sensors, n, pitch, m_to_px, initial_distance):
    """Host model of the delay-and-sum geometry in float64: the pixel grid x = (col - h) pitch,
    y = (h - row) pitch with h = n // 2 + 1.5, the nearest sample round(s) - 1 clamped to the
    column.  Per pixel the interval of sums the device may give: a position within float
    rounding of a half sample (1e-3 samples plus a millionth of its terms) may take either
    neighbour."""
    N, M = signals.shape
    h = n // 2 + 1.5
    cols, rows = np.meshgrid(np.arange(n), np.arange(n))
    px = ((cols - h) * np.float64(np.float32(pitch))).reshape(-1, 1)
    py = ((h - rows) * np.float64(np.float32(pitch))).reshape(-1, 1)
    s64 = np.asarray(sensors, dtype=np.float32).astype(np.float64)
    dz = s64[:, 2][None, :] if s64.shape[1] == 3 else 0.0
    d = np.sqrt((s64[:, 0][None, :] - px) ** 2 + (s64[:, 1][None, :] - py) ** 2 + dz**2)
    raw = d * np.float64(np.float32(m_to_px))
    i0 = np.float64(np.float32(initial_distance))
    s = raw - i0
    sig = signals.astype(np.float64)

    def take(pos):
        k = np.clip(round_half_away(pos) - 1, 0, M - 1).astype(np.int64)
        return sig[np.arange(N)[None, :], k]

    p = take(s)
    window = 1e-3 + 1e-6 * (np.abs(raw) + abs(i0))
    ambiguous = np.abs(s - np.floor(s) - 0.5) < window
    below, above = take(np.floor(s)), take(np.ceil(s))
    low = np.where(ambiguous, np.minimum(below, above), p).sum(axis=1)
    high = np.where(ambiguous, np.maximum(below, above), p).sum(axis=1)
    tol = 1e-5 * np.abs(p).sum(axis=1) + 1e-6  # float accumulation over a few dozen sensors
    return (low - tol).reshape(n, n), (high + tol).reshape(n, n)


@pytest.mark.parametrize("dims", sorted(GEOMETRIES))
def test_backproject_is_the_c_call_in_si_units(ctx, lib, dims):
    rng = np.random.default_rng(3)
    N, M, n = 24, 600, 33
    sensors = GEOMETRIES[dims](N)
    signals = rng.standard_normal((3, N, M)).astype(np.float32)
    fs, c, pitch, t0 = 40e6, 1500.0, 0.5e-3, 20e-6
    out = korvexctcl.empty_images((3,), n)
    images = ctx.backproject(signals, sensors, fs, c, n, pitch, t0=t0, out=out)
    assert images is out and images.shape == (3, n, n)

    fn = lib.DoRecon2D if dims == "2d" else lib.DoRecon3D
    rows = rows_of(sensors)
    # The library's units: m_to_px samples per metre, and the sample at t0 at position 1.
    m_to_px, initial_distance = fs / c, t0 * fs - 1
    for f in range(3):
        expected = np.empty(n * n, dtype=np.float32)
        assert fn(expected.ctypes.data, signals[f].ctypes.data, rows.ctypes.data, n, pitch, m_to_px,
                  initial_distance, M, N) == 0
        np.testing.assert_array_equal(images[f], c_image(expected, n))
        low, high = reference_backprojection(signals[f], sensors, n, pitch, m_to_px, initial_distance)
        inside = (images[f] >= low) & (images[f] <= high)
        assert inside.all(), f"{(~inside).sum()} pixels outside the host model's bounds"


def test_backproject_field_of_view_gives_the_pitch(ctx):
    sensors = ring(16)
    signals = np.random.default_rng(4).standard_normal((16, 2030)).astype(np.float32)
    a = ctx.backproject(signals, sensors, FS, C, 41, field_of_view=0.02)
    b = ctx.backproject(signals, sensors, FS, C, 41, 0.02 / 40)
    np.testing.assert_array_equal(a, b)


def conditioned(raw: np.ndarray) -> np.ndarray:
    """The library's conditioning in NumPy: 150 zeros, samples minus sample 150, the last one
    repeated up to 2048."""
    x = raw.astype(np.float32)
    out = np.zeros(raw.shape[:-1] + (2048,), dtype=np.float32)
    count = raw.shape[-1]
    out[..., 150:count] = x[..., 150:] - x[..., 150:151]
    out[..., count:] = out[..., count - 1:count]
    return out


def deconv_oracle(tmp_path, columns: np.ndarray, spectrum: np.ndarray, power_correction: float) -> np.ndarray:
    columns.astype(np.float32).tofile(tmp_path / "x.f32")
    np.concatenate([spectrum.real, spectrum.imag]).astype(np.float32).tofile(tmp_path / "h.f32")
    run_oracle("deconv.py", tmp_path / "x.f32", columns.shape[0], tmp_path / "h.f32", repr(power_correction),
               tmp_path / "y.f64")
    return np.fromfile(tmp_path / "y.f64").reshape(columns.shape)


def test_setup_response_is_the_c_call_in_megahertz(ctx, lib):
    impulse = np.exp(-0.5 * ((np.arange(2030) - 1015) / 3.0) ** 2) * np.cos(0.3 * (np.arange(2030) - 1015))
    spectrum = ctx.setup_response(impulse, 1e6, 8e6, 40e6, install=False)
    assert spectrum.dtype == np.complex64 and spectrum.shape == (4096,)

    params = _native.BPSetupParams()
    h = np.ascontiguousarray(impulse)
    params.impulse = h.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
    params.impulse_length = 2030
    params.f_low, params.f_high, params.fs = 1.0, 8.0, 40.0  # MHz
    re, im = np.empty(4096, np.float32), np.empty(4096, np.float32)
    assert lib.BackProjectionSetup(None, re.ctypes.data, im.ctypes.data, ctypes.byref(params)) == 0
    np.testing.assert_array_equal(spectrum.real, re)
    np.testing.assert_array_equal(spectrum.imag, im)


def test_setup_response_matches_scipys_design_and_is_applied(ctx, tmp_path):
    impulse = np.exp(-0.5 * ((np.arange(2030) - 1010) / 2.0) ** 2)
    spectrum = ctx.setup_response(impulse, 0.5e6, 7e6, 40e6)
    impulse.tofile(tmp_path / "impulse.f64")
    run_oracle("bp_setup.py", 0.5, 7.0, 40.0, tmp_path / "impulse.f64", tmp_path / "r.f64")
    r = np.fromfile(tmp_path / "r.f64")
    expected = r[:4096] + 1j * r[4096:]
    # The device's float FFT differs from NumPy's by about 1e-6 of the largest |H|, which the
    # inverse scales by F D / |H|^2: compared against the largest |R|.
    assert np.abs(spectrum - expected).max() / np.abs(expected).max() < 1e-4

    # Installed: deconvolve now applies it.
    raw = recording(ring(8), [(0.003, -0.002)], noise=20.0)
    out = ctx.deconvolve(raw)
    y = deconv_oracle(tmp_path, conditioned(raw), spectrum, 1.0)
    # Float FFTs of 4096 points: about 1e-6 of the largest value.
    assert np.abs(out - y).max() / np.abs(y).max() < 5e-6


def test_deconvolve_is_the_c_call(unit_response, lib, tmp_path):
    ctx = unit_response
    rng = np.random.default_rng(5)
    raw = rng.integers(0, 65535, size=(2, 3, 6, 1800), dtype=np.uint16)
    out = ctx.deconvolve(raw, power=np.array([[1.0], [4.0]]))
    assert out.shape == (2, 3, 6, 2048) and out.dtype == np.float32
    for i, j in np.ndindex(2, 3):
        expected = np.empty((6, 2048), np.float32)
        power = (1.0, 4.0)[i]
        assert lib.Deconv(raw[i, j].ctypes.data, expected.ctypes.data, 1800, 6, power) == 0
        np.testing.assert_array_equal(out[i, j], expected)
    y = deconv_oracle(tmp_path, conditioned(raw[1, 2]), np.ones(4096, complex), 0.25)
    assert np.abs(out[1, 2] - y).max() / np.abs(y).max() < 5e-6


def test_deconvolve_resampled_is_the_c_call(unit_response, lib):
    raw = np.random.default_rng(6).integers(0, 4000, size=(2, 16, 2030), dtype=np.uint16)
    out = unit_response.deconvolve(raw, samples=700, power=2.0)
    assert out.shape == (2, 16, 700)
    for f in range(2):
        expected = np.empty((16, 700), np.float32)
        assert lib.DeconvInterp2D(raw[f].ctypes.data, expected.ctypes.data, 2030, 16, 2.0, 700, 0) == 0
        np.testing.assert_array_equal(out[f], expected)


def recon_params(near, far, raw, n, N, q=1.0, power=0.0):
    p = _native.ReconParams()
    p.near_distance, p.far_distance = near, far
    p.c[0], p.fs, p.q, p.power[0] = C, FS, q, power
    p.raw_count, p.channels = raw.shape[-1], raw.shape[-2]
    p.N, p.n = N, n
    return p


@pytest.mark.parametrize("dims", sorted(GEOMETRIES))
def test_reconstruct_is_the_c_call(unit_response, lib, dims):
    ctx = unit_response
    sensors = GEOMETRIES[dims](64)
    raw = np.stack([recording(sensors, [(0.004 * f, -0.003)], noise=30.0, seed=f) for f in range(4)])
    raw = raw.reshape(2, 2, 64, 2030)
    n = 96
    images = ctx.reconstruct(raw, sensors, FS, C, n, 0.03, power=np.array([1.0, 2.0])[:, None])
    assert images.shape == (2, 2, n, n)
    fn = lib.DeconvInterpRecon2D if dims == "2d" else lib.DeconvInterpRecon3D
    rows = rows_of(sensors)
    for i, j in np.ndindex(2, 2):
        # field_of_view 0.03 about the origin of a 40 mm array: distances 25 ... 55 mm.
        p = recon_params(0.025, 0.055, raw, n, 64, power=(1.0, 2.0)[i])
        expected = np.empty(n * n, np.float32)
        assert fn(expected.ctypes.data, raw[i, j].ctypes.data, rows.ctypes.data, ctypes.byref(p)) == 0
        np.testing.assert_array_equal(images[i, j], c_image(expected, n))


def test_reconstruct_with_near_far_resampled_sensors(unit_response, lib):
    ctx = unit_response
    sensors = ring(128)
    raw = recording(ring(64), [(0.002, 0.001)])  # 64 channels resampled to 128 sensors
    image = ctx.reconstruct(raw, sensors, FS, C, 150, near=0.028, far=0.052, q=2.0)
    p = recon_params(0.028, 0.052, raw, 150, 128, q=2.0)
    expected = np.empty(150 * 150, np.float32)
    assert lib.DeconvInterpRecon2D(expected.ctypes.data, raw.ctypes.data, rows_of(sensors).ctypes.data,
                                   ctypes.byref(p)) == 0
    np.testing.assert_array_equal(image, c_image(expected, 150))


def test_pipeline_window_is_the_librarys():
    # The worked example of the pipeline's window: 40 MHz, 1500 m/s, 20 ... 60 mm, n = 200.
    w = korvexctcl.recon_window(0.02, 0.06, 40e6, 1500.0, 1.0, 200)
    assert (w.first, w.last, w.count) == (322, 1810, 280)


@pytest.mark.parametrize("layout", ["c_order", "image_stack"])
def test_unmix_is_the_c_call_and_the_pseudo_inverse(lib, layout):
    rng = np.random.default_rng(7)
    nW, nC, n = 4, 2, 9
    M = rng.uniform(0.1, 1.0, size=(nW, nC))
    if layout == "c_order":
        images = rng.standard_normal((3, nW, n, n))
    else:  # as the reconstructions return them: each image column by column
        images = np.empty((3, nW, n, n)).swapaxes(-1, -2)
        images[...] = rng.standard_normal(images.shape)
    out = korvexctcl.unmix(images, M, axis=1)
    assert out.shape == (3, nC, n, n)
    expected = np.einsum("kw,bwij->bkij", np.linalg.pinv(M, rcond=max(nW, nC) * np.finfo(float).eps), images)
    np.testing.assert_allclose(out, expected, rtol=1e-12, atol=1e-12)  # both double precision

    direct = np.empty((3, nC, n * n))
    mt = np.empty(nC * nW)
    block = np.ascontiguousarray(images.reshape(3, nW, n * n) if layout == "c_order"
                                 else images.swapaxes(-1, -2).reshape(3, nW, n * n))
    Mc = np.ascontiguousarray(M)
    lib.cUnmix_M_pinv(direct.ctypes.data, mt.ctypes.data, block.ctypes.data, Mc.ctypes.data, n * n, 1, 1, 1, nW, 3,
                      1, 1, nC)
    got = out.reshape(3, nC, n * n) if layout == "c_order" else out.swapaxes(-1, -2).reshape(3, nC, n * n)
    np.testing.assert_array_equal(got, direct)


def test_unmix_of_float32_images_on_axis_zero():
    M = np.array([[2.0, 0.0], [0.0, 4.0]])
    images = np.stack([np.full((5, 5), 2.0, np.float32), np.full((5, 5), 8.0, np.float32)])
    np.testing.assert_array_equal(korvexctcl.unmix(images, M, axis=0), np.ones((2, 5, 5)) * [[[1.0]], [[2.0]]])


def test_calls_from_many_threads_are_serialised(unit_response):
    ctx = unit_response
    sensors = ring(128)
    raws = [recording(sensors, [(0.002 * k, 0.001)], noise=30.0, seed=k) for k in range(4)]
    expected = [ctx.reconstruct(r, sensors, FS, C, 64, 0.03).copy() for r in raws]
    results: dict = {}
    errors: list = []

    def work(k: int) -> None:
        try:
            for _ in range(5):
                # Different image sizes per thread, so that unserialised calls would rebuild
                # each other's device objects under them.
                other = ctx.reconstruct(raws[k], sensors, FS, C, 48 + 8 * k, 0.03)
                assert other.shape == (48 + 8 * k,) * 2
                results[k] = ctx.reconstruct(raws[k], sensors, FS, C, 64, 0.03).copy()
        except BaseException as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    for k in range(4):
        np.testing.assert_array_equal(results[k], expected[k])


def test_a_set_up_reused_between_calls_follows_the_callers_arrays(unit_response):
    # reconstruct and backproject keep the previous call's checked geometry: changing the
    # sensor array in place must still take effect.
    ctx = unit_response
    sensors = ring(64)
    raw = recording(sensors, [(0.003, 0.002)])
    signals = np.random.default_rng(8).standard_normal((64, 900)).astype(np.float32)
    first = ctx.reconstruct(raw, sensors, FS, C, 64, 0.03).copy()
    first_bp = ctx.backproject(signals, sensors, FS, C, 32, 2e-4, t0=20e-6).copy()
    sensors[:] = ring(64, 0.042)
    moved = ctx.reconstruct(raw, sensors, FS, C, 64, 0.03)
    moved_bp = ctx.backproject(signals, sensors, FS, C, 32, 2e-4, t0=20e-6)
    np.testing.assert_array_equal(moved, ctx.pipeline(ring(64, 0.042), FS, C, 64, 0.03)(raw))
    np.testing.assert_array_equal(moved_bp, ctx.backproject(signals, ring(64, 0.042).copy(), FS, C, 32, 2e-4,
                                                            t0=20e-6))
    assert not np.array_equal(moved, first) and not np.array_equal(moved_bp, first_bp)
