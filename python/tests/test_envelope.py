"""Envelopes: the FFT analytic signal against SciPy's, and envelope images of point sources
seen by a ring (one bright, unipolar spot at each source where the plain image rings)."""
from __future__ import annotations

import numpy as np
import pytest
import scipy.signal

from korvexctcl import envelope
from synthetic import FS, C, ring, recording, peak_position


@pytest.mark.parametrize("shape, axis", [((64,), -1), ((65,), 0), ((3, 4, 128), -1), ((33, 5), 0), ((4, 7, 6), 1), ((1,), 0), ((2,), 0)])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_analytic_signal_agrees_with_scipy(shape, axis, dtype):
    x = np.random.default_rng(len(shape) + shape[0]).normal(size=shape).astype(dtype)
    expected = scipy.signal.hilbert(x.astype(np.float64), axis=axis)
    got = envelope.analytic_signal(x, axis=axis)
    assert got.dtype == (np.complex128 if dtype == np.float64 else np.complex64)
    tol = 1e-12 if dtype == np.float64 else 1e-5
    np.testing.assert_allclose(got, expected, atol=tol * np.abs(expected).max())
    np.testing.assert_allclose(envelope.hilbert_envelope(x, axis=axis), np.abs(expected), atol=tol * np.abs(expected).max())


def test_envelope_of_a_modulated_pulse_is_its_gaussian_and_the_mean_is_removed_first():
    k = np.arange(1024.0)
    gauss = np.exp(-0.5 * ((k - 500) / 40) ** 2)
    x = gauss * np.cos(2 * np.pi * 0.1 * k)
    # A narrow-band pulse: its envelope is the Gaussian to within the band's leakage.
    np.testing.assert_allclose(envelope.hilbert_envelope(x), gauss, atol=1e-6)
    offset = np.stack([x + 5.0, x - 3.0])
    np.testing.assert_allclose(envelope.hilbert_envelope(offset, remove_mean=True),
                               np.abs(scipy.signal.hilbert(offset - offset.mean(axis=1, keepdims=True))), atol=1e-12)
    assert envelope.hilbert_envelope(offset)[0, 500] > 4  # without removal the offset dominates


@pytest.mark.parametrize("bad, message", [(np.ones(4, complex), "real"), (np.ones(()), "at least one"), (np.ones((3, 0)), "no samples")])
def test_refusals(bad, message):
    with pytest.raises(ValueError, match=message):
        envelope.analytic_signal(bad)


def test_the_envelope_image_of_point_sources_is_one_unipolar_spot_each(ctx):
    sensors = ring(128)
    sources = [(0.003, -0.002), (-0.004, 0.004)]
    raw = np.stack([recording(sensors, sources), recording(sensors, sources[:1])])
    n, fov = 121, 0.02
    # Band-limited as a real recording is, so that the plain image is bipolar.
    ctx.setup_response(None, 1e6, 8e6, FS)
    try:
        images = envelope.envelope_reconstruct(ctx, raw, sensors, FS, C, n, fov)
        signals = ctx.deconvolve(raw)
        plain = ctx.backproject(signals - signals.mean(axis=-1, keepdims=True), sensors, FS, C, n,
                                field_of_view=fov)
    finally:
        ctx.set_response(np.ones(4096))
    pipeline = ctx.pipeline(sensors, FS, C, n, fov)
    x, y = pipeline.x, pipeline.y
    pitch = fov / (n - 1)
    assert images.shape == (2, n, n) and images.dtype == np.float32
    # The envelope is the magnitude of a complex image whose real part is the plain
    # delay-and-sum image (float32 sums of 128 sensors: rounding well below 1e-5 of the peak).
    assert (images >= np.abs(plain) - 1e-5 * np.abs(plain).max()).all()
    for frame, expected in [(0, sources), (1, sources[:1])]:
        for sx, sy in expected:
            near = (np.abs(x[None, :] - sx) <= 0.001) & (np.abs(y[:, None] - sy) <= 0.001)
            px, py = peak_position(np.where(near, images[frame], 0), x, y)
            assert abs(px - sx) <= pitch and abs(py - sy) <= pitch
            # The band-pass leaves the plain image no mean: around the source its lobes
            # cancel, where the envelope's all add up.
            lobes = plain[frame][near]
            assert abs(lobes.sum()) < 0.2 * np.abs(lobes).sum()
            assert images[frame][near].sum() > 5 * abs(lobes.sum())
    # A frame without the second source shows nothing there.
    row, col = int(np.argmin(np.abs(y - 0.004))), int(np.argmin(np.abs(x + 0.004)))
    assert images[1, row, col] < 0.1 * images[0, row, col]
