"""The wavelet-model reconstruction wrappers: against the bare C calls with the same inputs, and
against the host evaluation over the PyWavelets packet tree (tests/oracles/wavelet_recon.py),
within the bound the oracle derives from float rounding."""
from __future__ import annotations

import numpy as np
import pytest

import korvexctcl
from conftest import run_oracle

HEIGHT, WIDTH, DEPTH, N = 23, 17, 2, 5
# A four-tap pair given in float32 values, as the library keeps them.
LO = np.array([0.4829629, 0.8365163, 0.2241439, -0.1294095], dtype=np.float32).astype(np.float64)
HI = np.array([-0.1294095, -0.2241439, 0.8365163, -0.4829629], dtype=np.float32).astype(np.float64)


@pytest.fixture(scope="module")
def model(tmp_path_factory, ctx):
    path = tmp_path_factory.mktemp("wavelet") / "model.mrp1"
    run_oracle("wavelet_recon.py", "model", path, HEIGHT, WIDTH, DEPTH, LO.size, N, 3, 7)
    ctx.load_wavelet_model(path)
    return path


def slices_of(shape, seed=1):
    rng = np.random.default_rng(seed)
    return rng.standard_normal(tuple(shape) + (WIDTH, HEIGHT)).astype(np.float32)


def test_images_match_the_host_evaluation(ctx, model, tmp_path):
    slices = slices_of((11,))  # a batch of eight and one of three
    images = ctx.wavelet_reconstruct(slices, LO, HI, DEPTH, N)
    assert images.shape == (11, N, N) and images.dtype == np.float32
    slices.tofile(tmp_path / "in.f32")  # C order: each slice column-major, as the oracle reads it
    LO.tofile(tmp_path / "lo.f64")
    HI.tofile(tmp_path / "hi.f64")
    run_oracle("wavelet_recon.py", "recon", tmp_path, model, HEIGHT, WIDTH, 11, DEPTH)
    # Column-major images -> [row, col].
    expected = np.fromfile(tmp_path / "images.f64").reshape(11, N, N).transpose(0, 2, 1)
    bound = np.fromfile(tmp_path / "bound.f64").reshape(11, N, N).transpose(0, 2, 1)
    assert np.all(np.abs(images - expected) <= bound)


def test_wrapper_equals_the_bare_calls(ctx, model, lib):
    slices = slices_of((2, 3), seed=2)
    images = ctx.wavelet_reconstruct(slices, LO, HI, DEPTH, N)
    assert images.shape == (2, 3, N, N)
    flat = np.empty(6 * N * N, dtype=np.float32)
    assert lib.clSetFiltersD(LO.ctypes.data, HI.ctypes.data, LO.size) == 0
    assert lib.clReconWL(flat.ctypes.data, slices.ctypes.data, 6, HEIGHT, WIDTH, DEPTH, N) == 0
    np.testing.assert_array_equal(images, flat.reshape(2, 3, N, N).transpose(0, 1, 3, 2))
    # The caller's own array, as empty_images makes it.
    out = korvexctcl.empty_images((2, 3), N)
    assert ctx.wavelet_reconstruct(slices, LO, HI, DEPTH, N, out=out) is out
    np.testing.assert_array_equal(out, images)


@pytest.mark.parametrize("call, message", [
    (lambda ctx, s: ctx.wavelet_reconstruct(s.astype(np.float64), LO, HI, DEPTH, N), "float32"),
    (lambda ctx, s: ctx.wavelet_reconstruct(s, LO, HI[:3], DEPTH, N), "same number of coefficients"),
    (lambda ctx, s: ctx.wavelet_reconstruct(s, np.zeros(33), np.zeros(33), DEPTH, N), "1 ... 32"),
    (lambda ctx, s: ctx.wavelet_reconstruct(s, LO * np.nan, HI, DEPTH, N), "finite"),
    (lambda ctx, s: ctx.wavelet_reconstruct(s, LO, HI, DEPTH, 0), "n must lie in"),
    (lambda ctx, s: ctx.wavelet_reconstruct(s[..., ::2], LO, HI, DEPTH, N), "C-contiguous"),
])
def test_arguments_are_refused_before_the_library_is_called(ctx, model, call, message):
    with pytest.raises(ValueError, match=message):
        call(ctx, slices_of((2,)))


def test_library_refusals_raise(ctx, model, tmp_path, capfd):
    # The library's line is the exception's reason; nothing reaches standard output.
    with pytest.raises(korvexctcl.Error, match="clReconWL failed: Error: ReconWL: WLR Model Reconstruction Size differs!"):
        ctx.wavelet_reconstruct(slices_of((1,)), LO, HI, DEPTH, N + 1)
    with pytest.raises(korvexctcl.Error, match="clWLLoadModel failed: File .*absent.mrp1 could not be opened"):
        ctx.load_wavelet_model(tmp_path / "absent.mrp1")
    with pytest.raises(korvexctcl.Error, match="clReconWL failed: Error: ReconWL: WLR Model not loaded!"):
        ctx.wavelet_reconstruct(slices_of((1,)), LO, HI, DEPTH, N)
    assert capfd.readouterr().out == ""
    ctx.load_wavelet_model(model)
