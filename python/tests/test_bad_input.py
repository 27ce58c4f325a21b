"""Bad arguments are refused with a ValueError that says what is wrong, before the library is
called, and the context stays usable; calls without an open context raise Error."""
from __future__ import annotations

import re

import numpy as np
import pytest

import korvexctcl
from synthetic import FS, C, recording, ring, sphere

SENSORS = ring(32)
RAW = recording(SENSORS, [(0.001, 0.002)])
SIGNALS = np.zeros((32, 500), np.float32)
IMPULSE = np.zeros(2030)


def nan_sensors():
    s = SENSORS.copy()
    s[3, 1] = np.nan
    return s


# (case, call on the context, message pattern)
CASES = [
    ("raw_float", lambda ctx: ctx.reconstruct(RAW.astype(np.float32), SENSORS, FS, C, 64, 0.02), r"uint16.*astype"),
    ("raw_1d", lambda ctx: ctx.reconstruct(RAW[0], SENSORS, FS, C, 64, 0.02), r"shape \(\.\.\., channels, samples\)"),
    ("raw_strided", lambda ctx: ctx.reconstruct(RAW[:, ::2], SENSORS, FS, C, 64, 0.02), r"C-contiguous"),
    ("raw_list", lambda ctx: ctx.reconstruct(RAW.tolist(), SENSORS, FS, C, 64, 0.02), r"NumPy array"),
    ("raw_too_short", lambda ctx: ctx.reconstruct(RAW[:, :150].copy(), SENSORS, FS, C, 64, 0.02), r"151 \.\.\. 2048"),
    ("raw_too_long", lambda ctx: ctx.reconstruct(np.zeros((32, 2049), np.uint16), SENSORS, FS, C, 64, 0.02),
     r"151 \.\.\. 2048"),
    ("too_many_channels", lambda ctx: ctx.reconstruct(np.zeros((1025, 400), np.uint16), ring(1025), FS, C, 64, 0.02),
     r"channels must lie in 1 \.\.\. 1024"),
    ("sensors_4_columns", lambda ctx: ctx.reconstruct(RAW, np.zeros((32, 4)), FS, C, 64, 0.02), r"\(N, 2\) or \(N, 3\)"),
    ("sensors_nan", lambda ctx: ctx.reconstruct(RAW, nan_sensors(), FS, C, 64, 0.02), r"NaN"),
    ("one_sensor", lambda ctx: ctx.reconstruct(RAW, SENSORS[:1], FS, C, 64, 0.02), r"at least 2 sensors"),
    ("fs_negative", lambda ctx: ctx.reconstruct(RAW, SENSORS, -FS, C, 64, 0.02), r"fs must be positive"),
    ("c_nan", lambda ctx: ctx.reconstruct(RAW, SENSORS, FS, float("nan"), 64, 0.02), r"c must be finite"),
    ("n_one", lambda ctx: ctx.reconstruct(RAW, SENSORS, FS, C, 1, 0.02), r"n must lie in 2"),
    ("n_float", lambda ctx: ctx.reconstruct(RAW, SENSORS, FS, C, 64.0, 0.02), r"n must be an integer"),
    ("fov_and_near", lambda ctx: ctx.reconstruct(RAW, SENSORS, FS, C, 64, 0.02, near=0.03, far=0.05), r"not both"),
    ("near_only", lambda ctx: ctx.reconstruct(RAW, SENSORS, FS, C, 64, near=0.03), r"near and far"),
    ("far_below_near", lambda ctx: ctx.reconstruct(RAW, SENSORS, FS, C, 64, near=0.05, far=0.03), r"must exceed near"),
    # A window reaching back past the shot starts at sample 1 unless its trims move it on; here
    # they do not, and the library would start its copy one sample before the recording.
    ("window_before_third_sample", lambda ctx: ctx.reconstruct(RAW, ring(32, 0.005), FS, C, 62, 0.02),
     r"starts before the recording's third sample"),
    ("window_beyond_recording", lambda ctx: ctx.reconstruct(RAW, SENSORS, FS, C, 64, near=0.2, far=0.21),
     r"too few of the pipeline's 2048 samples"),
    ("power_negative", lambda ctx: ctx.reconstruct(RAW, SENSORS, FS, C, 64, 0.02, power=-1.0), r"power must be finite"),
    ("power_shape", lambda ctx: ctx.reconstruct(np.stack([RAW, RAW]), SENSORS, FS, C, 64, 0.02, power=[1, 2, 3]),
     r"leading shape \(2,\)"),
    ("out_c_order", lambda ctx: ctx.reconstruct(RAW, SENSORS, FS, C, 64, 0.02, out=np.empty((64, 64), np.float32)),
     r"column by column"),
    ("out_wrong_shape", lambda ctx: ctx.reconstruct(RAW, SENSORS, FS, C, 64, 0.02,
                                                    out=korvexctcl.empty_images((), 32)), r"shape \(64, 64\)"),
    ("signals_float64", lambda ctx: ctx.backproject(SIGNALS.astype(np.float64), SENSORS, FS, C, 32, 1e-4),
     r"float32"),
    ("signals_transposed", lambda ctx: ctx.backproject(np.zeros((500, 32), np.float32).T, SENSORS, FS, C, 32, 1e-4),
     r"C-contiguous"),
    ("signals_sensor_count", lambda ctx: ctx.backproject(SIGNALS[:31].copy(), SENSORS, FS, C, 32, 1e-4),
     r"31 sensors.*32"),
    ("pitch_and_fov", lambda ctx: ctx.backproject(SIGNALS, SENSORS, FS, C, 32, 1e-4, field_of_view=0.01),
     r"exactly one of pitch and field_of_view"),
    ("backproject_3d_nan", lambda ctx: ctx.backproject(SIGNALS, np.where(np.eye(32, 3) > 0, np.inf, sphere(32)), FS, C,
                                                       32, 1e-4), r"NaN or infinite"),
    ("deconvolve_int16", lambda ctx: ctx.deconvolve(RAW.astype(np.int16)), r"uint16"),
    ("deconvolve_one_sample_out", lambda ctx: ctx.deconvolve(RAW, samples=1), r"samples must lie in 2"),
    ("deconvolve_resample_one_channel", lambda ctx: ctx.deconvolve(RAW[:1].copy(), samples=100),
     r"channels must lie in 2"),
    ("deconvolve_out_shape", lambda ctx: ctx.deconvolve(RAW, out=np.empty((32, 2030), np.float32)),
     r"shape \(32, 2048\)"),
    ("impulse_length", lambda ctx: ctx.setup_response(IMPULSE[:2000], 1e6, 8e6, FS), r"2030 samples"),
    ("impulse_nan", lambda ctx: ctx.setup_response(np.full(2030, np.nan), 1e6, 8e6, FS), r"NaN"),
    ("cutoff_above_nyquist", lambda ctx: ctx.setup_response(None, 1e6, 25e6, FS), r"below half the sampling"),
    ("cutoffs_crossed", lambda ctx: ctx.setup_response(None, 9e6, 8e6, FS), r"f_low .* below f_high"),
    ("response_length", lambda ctx: ctx.set_response(np.ones(2048)), r"4096 numbers"),
    ("response_nan", lambda ctx: ctx.set_response(np.full(4096, np.nan)), r"NaN"),
    ("unmix_spectra_nan", lambda ctx: ctx.unmix(np.zeros((2, 4, 4)), np.full((2, 2), np.nan)), r"NaN"),
    ("unmix_wavelengths", lambda ctx: ctx.unmix(np.zeros((3, 4, 4)), np.ones((2, 2))), r"3 wavelengths.*2 rows"),
    ("unmix_axis", lambda ctx: ctx.unmix(np.zeros((2, 4, 4)), np.ones((2, 2)), axis=5), r"axis 5 is out of range"),
]


@pytest.mark.parametrize("call, pattern", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_arguments_are_refused_clearly(unit_response, call, pattern):
    ctx = unit_response
    with pytest.raises(ValueError, match=pattern):
        call(ctx)
    # Nothing reached the library: the next good call works.
    image = ctx.reconstruct(RAW, SENSORS, FS, C, 32, 0.02)
    assert np.isfinite(image).all() and image.any()


def test_bad_device_selectors():
    with pytest.raises(ValueError, match="maintenance word"):
        korvexctcl.Context(platform="KORVEXS")
    with pytest.raises(ValueError, match="non-empty string"):
        korvexctcl.Context(device="")


def test_one_context_at_a_time_and_none_after_close(ctx):
    with pytest.raises(korvexctcl.Error, match=re.escape("InitCL failed: a device context is already open")):
        korvexctcl.Context().open()
    closed = korvexctcl.Context()
    with pytest.raises(korvexctcl.Error, match="DeconvInterpRecon2D failed: no device context is open") as info:
        closed.reconstruct(RAW, SENSORS, FS, C, 32, 0.02)
    assert info.value.operation == "DeconvInterpRecon2D"
    with pytest.raises(korvexctcl.Error, match="DoRecon3D failed: no device context"):
        closed.backproject(SIGNALS, sphere(32), FS, C, 32, 1e-4)
