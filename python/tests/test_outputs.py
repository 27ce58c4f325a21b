"""Every `out=` of the package is checked before the library writes into it: a read-only array
(its flag off, a view of immutable bytes, a memory map opened for reading), the wrong dtype or
shape, a layout other than the one the library writes, or memory shared with an input is refused
with a ValueError naming the argument, and the memory handed in is left exactly as it was."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Callable, Tuple

import numpy as np
import pytest

import korvexctcl
from synthetic import FS, C, RADIUS, pulses, recording, ring

N = 32
SENSORS = ring(32)
RAW = recording(SENSORS, [(0.001, 0.002)])
SIGNALS = np.random.default_rng(4).standard_normal((32, 500)).astype(np.float32)
SLICES = np.random.default_rng(5).standard_normal((2, 16, 24)).astype(np.float32)
HAAR = (np.array([0.5**0.5, 0.5**0.5]), np.array([-(0.5**0.5), 0.5**0.5]))
SPECTRA = np.array([[1.0, 0.2], [0.3, 1.0]])
UNMIX_IMAGES = np.random.default_rng(6).standard_normal((2, 8, 8))


def mbr_raw() -> np.ndarray:
    angles = korvexctcl.mirror_ring_angles(32)
    positions = RADIUS * np.stack([np.cos(angles), np.sin(angles)], axis=1)
    shape = np.gradient(pulses(positions, [(0.0, 0.002)], width=10.0), axis=1)
    frame = np.clip(np.rint(20000.0 + 2000.0 * shape / np.abs(shape).max()), 0, 65535).astype(np.uint16)
    return np.ascontiguousarray(np.stack([frame] * 8))


@dataclass(frozen=True)
class Site:
    """One `out=` of the package: how to call it with an input and an output, the input, and the
    output's dtype, its shape in memory and the view of that memory the caller passes."""

    call: Callable
    source: np.ndarray
    dtype: type
    memory: Tuple[int, ...]
    images: bool  # the memory holds column-major images: the caller sees it with the last axes swapped

    def view(self, memory: np.ndarray) -> np.ndarray:
        return memory.swapaxes(-1, -2) if self.images else memory


SITES = {
    "reconstruct": Site(lambda ctx, src, out: ctx.reconstruct(src, SENSORS, FS, C, N, 0.02, out=out),
                        RAW, np.float32, (N, N), True),
    "pipeline": Site(lambda ctx, src, out: ctx.pipeline(SENSORS, FS, C, N, 0.02)(src, out=out),
                     RAW, np.float32, (N, N), True),
    "backproject": Site(lambda ctx, src, out: ctx.backproject(src, SENSORS, FS, C, N, 1e-4, out=out),
                        SIGNALS, np.float32, (N, N), True),
    "deconvolve": Site(lambda ctx, src, out: ctx.deconvolve(src, out=out), RAW, np.float32, (32, 2048), False),
    "deconvolve_resampled": Site(lambda ctx, src, out: ctx.deconvolve(src, samples=100, out=out),
                                 RAW, np.float32, (32, 100), False),
    "wavelet_reconstruct": Site(lambda ctx, src, out: ctx.wavelet_reconstruct(src, *HAAR, 1, 8, out=out),
                                SLICES, np.float32, (2, 8, 8), True),
    "model_based": Site(lambda ctx, src, out: ctx.model(src, out=out),
                        mbr_raw(), np.float32, (8, N, N), True),
    "unmix": Site(lambda ctx, src, out: korvexctcl.unmix(src, SPECTRA, axis=0, out=out),
                  UNMIX_IMAGES, np.float64, (2, 8, 8), False),
}


def read_only_flag(site, tmp_path):
    memory = np.zeros(site.memory, site.dtype)
    memory.flags.writeable = False
    return site.view(memory), lambda: not memory.any()


def immutable_bytes(site, tmp_path):
    buffer = bytes(np.zeros(site.memory, site.dtype).nbytes)
    memory = np.frombuffer(buffer, site.dtype).reshape(site.memory)
    return site.view(memory), lambda: buffer == bytes(len(buffer))


def memory_map_for_reading(site, tmp_path):
    path = tmp_path / "out.bin"
    np.zeros(site.memory, site.dtype).tofile(path)
    memory = np.memmap(path, dtype=site.dtype, mode="r", shape=site.memory)
    return site.view(memory), lambda: not np.fromfile(path, site.dtype).any()


def wrong_dtype(site, tmp_path):
    other = np.float64 if site.dtype == np.float32 else np.float32
    return site.view(np.zeros(site.memory, other)), None


def wrong_shape(site, tmp_path):
    return site.view(np.zeros(site.memory[:-1] + (site.memory[-1] + 1,), site.dtype)), None


def strided_slice(site, tmp_path):
    wide = np.zeros(site.memory[:-1] + (2 * site.memory[-1],), site.dtype)
    return site.view(wide[..., ::2]), lambda: not wide.any()


# (case, how the output is made, message pattern)
KINDS = [
    ("read_only_flag", read_only_flag, r"out is read-only"),
    ("immutable_bytes", immutable_bytes, r"out is read-only"),
    ("memory_map_mode_r", memory_map_for_reading, r"out is read-only"),
    ("wrong_dtype", wrong_dtype, r"out must be float(32|64) of shape"),
    ("wrong_shape", wrong_shape, r"out must have shape"),
    ("strided_slice", strided_slice, r"out must (hold each image column by column, contiguously|be C-contiguous|"
                                     r"be laid out like the result: contiguous)"),
]


class Sites:
    """What the calls of SITES run on: the context's methods, and the prepared model as `model`."""

    def __init__(self, context, model) -> None:
        self.context, self.model = context, model

    def __getattr__(self, name):
        return getattr(self.context, name)


@pytest.fixture(scope="module")
def sites_ctx(ctx, tmp_path_factory):
    """The session's context with the unit response, the wavelet model the wavelet site needs
    (a 16 x 24 slice, one level of Haar, 8 x 8 images) and a prepared model-based reconstruction."""
    from conftest import run_oracle

    ctx.set_response(np.ones(4096))
    path = tmp_path_factory.mktemp("outputs") / "model.mrp1"
    run_oracle("wavelet_recon.py", "model", path, 24, 16, 1, 2, 8, 3, 7)
    ctx.load_wavelet_model(path)
    model = ctx.mbr(korvexctcl.mirror_ring_angles(32), RADIUS, FS, C, N, field_of_view=0.02)
    yield Sites(ctx, model)
    model.close()


@pytest.mark.parametrize("make, pattern", [k[1:] for k in KINDS], ids=[k[0] for k in KINDS])
@pytest.mark.parametrize("site", sorted(SITES))
def test_bad_outputs_are_refused_before_the_library_writes(sites_ctx, tmp_path, site, make, pattern):
    s = SITES[site]
    source = s.source.copy()
    out, untouched = make(s, tmp_path)
    with pytest.raises(ValueError, match=pattern):
        s.call(sites_ctx, source, out)
    if untouched is not None:
        assert untouched(), "the refused output's memory was written"
    assert np.array_equal(source, s.source)
    # The same call into a good array of the documented layout works.
    good = s.view(np.zeros(s.memory, s.dtype))
    assert s.call(sites_ctx, source, good) is good
    assert np.isfinite(good).all() and good.any()


@pytest.mark.parametrize("site", sorted(SITES))
def test_an_output_sharing_memory_with_the_input_is_refused(sites_ctx, site):
    """The output laid over the end of the input's memory, every other property right: the
    library would overwrite samples it has still to read."""
    s = SITES[site]
    out_bytes = int(np.prod(s.memory)) * np.dtype(s.dtype).itemsize
    overlap = 64
    buffer = np.zeros(s.source.nbytes + out_bytes - overlap, np.uint8)
    source = buffer[: s.source.nbytes].view(s.source.dtype).reshape(s.source.shape)
    source[...] = s.source
    out = s.view(buffer[s.source.nbytes - overlap:].view(s.dtype).reshape(s.memory))
    with pytest.raises(ValueError, match=r"out shares memory with (raw|signals|slices|images)"):
        s.call(sites_ctx, source, out)
    assert np.array_equal(source, s.source)
