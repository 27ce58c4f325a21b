#!/usr/bin/env python3
"""The Python package's cost over the bare library, and the frame rate of korvex-recon.

1. Per call, at n = 200 on 256 channels x 2030 samples (the main job's size): each wrapper
   (`Context.reconstruct`, a prepared `Pipeline`, `backproject`, `deconvolve`) against the
   same C function called through ctypes with every argument prepared beforehand, the two
   interleaved call by call; medians, their difference and the ratio.  Device timings scatter
   by more than the few microseconds the wrappers add, so the Python side is also timed alone,
   with the library call replaced by an empty C call; and a control row gives the bare call
   the same amount of unrelated host work first.  On the CPU device the kernels run on the
   host's own cores and caches, so any host work between two calls runs several times slower
   than alone: the control shows how much of the difference that is.
2. korvex-recon on an HDF5 file of 50 frames x 2 wavelengths of 256 x 2030 samples (without
   figures, then the figures alone), against the bare pipeline's frame rate on the same frames.

usage: bench_python.py [BUILD_DIR]      (default: build; run by scripts/run-benchmarks.sh)
"""
from __future__ import annotations

import ctypes
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
os.environ.setdefault("KORVEXCTCL_LIBRARY", str(BUILD / "lib" / "libkorvexctcl.so"))
os.environ.setdefault("OMP_WAIT_POLICY", "passive")
sys.path[:0] = [str(ROOT / "python"), str(ROOT / "python" / "tests")]

import h5py  # noqa: E402
import numpy as np  # noqa: E402

import korvexctcl  # noqa: E402
from korvexctcl import _native  # noqa: E402
from synthetic import FS, C, recording, ring  # noqa: E402

N_PIXELS, FOV, CHANNELS, SAMPLES = 200, 0.04, 256, 2030
CALLS = 600


def paired(wrapper, bare, calls=CALLS):
    """Median seconds of `wrapper` and of `bare`, called alternately (warmed up first)."""
    for _ in range(5):
        wrapper()
        bare()
    tw, tb = [], []
    for i in range(calls):
        for fn, times in ((wrapper, tw), (bare, tb)) if i % 2 else ((bare, tb), (wrapper, tw)):
            start = time.perf_counter()
            fn()
            times.append(time.perf_counter() - start)
    return statistics.median(tw), statistics.median(tb)


def alone(fn, calls=20000):
    for _ in range(100):
        fn()
    times = []
    for _ in range(7):
        start = time.perf_counter()
        for _ in range(calls // 7):
            fn()
        times.append((time.perf_counter() - start) / (calls // 7))
    return statistics.median(times)


def report(name, wrapper_s, bare_s, python_s):
    print(f"{name:<28} {wrapper_s * 1e3:9.3f} ms {bare_s * 1e3:9.3f} ms {(wrapper_s - bare_s) * 1e6:+9.1f} us "
          f"{wrapper_s / bare_s:7.4f} {python_s * 1e6:9.1f} us {python_s / bare_s * 100:7.2f} %")


class EmptyCall:
    """Stands in for a library function: takes its arguments and makes an empty C call
    (sched_yield, which returns 0)."""

    def __init__(self):
        self.fn = ctypes.CDLL(None).sched_yield
        self.fn.restype = ctypes.c_int
        self.fn.argtypes = []

    def __call__(self, *args):
        return self.fn()


def per_call(ctx):
    sensors = ring(CHANNELS)
    raw = recording(sensors, [(0.004, -0.003), (-0.006, 0.002)], noise=20.0)
    rows = np.ascontiguousarray(sensors.T, dtype=np.float32)
    lib = _native.library()
    print(f"Per call at n = {N_PIXELS}, {CHANNELS} channels x {SAMPLES} samples "
          f"(medians of {CALLS} interleaved calls each)")
    print(f"{'wrapper':<28} {'wrapper':>12} {'bare C':>12} {'difference':>12} {'ratio':>7} "
          f"{'Python alone':>12} {'of C':>9}")

    # The one-call pipeline: everything the wrapper does per call (checks, the window, the
    # parameter record) against the prepared C call.
    pipeline = ctx.pipeline(sensors, FS, C, N_PIXELS, FOV)
    p = _native.ReconParams()
    p.near_distance, p.far_distance = pipeline.near, pipeline.far
    p.c[0], p.fs, p.q, p.raw_count, p.channels, p.N, p.n = C, FS, 1.0, SAMPLES, CHANNELS, CHANNELS, N_PIXELS
    image = np.empty(N_PIXELS * N_PIXELS, np.float32)
    ref = ctypes.byref(p)
    bare = lambda: lib.DeconvInterpRecon2D(image.ctypes.data, raw.ctypes.data, rows.ctypes.data, ref)  # noqa: E731
    out = korvexctcl.empty_images((), N_PIXELS)
    one_call = lambda: ctx.reconstruct(raw, sensors, FS, C, N_PIXELS, FOV, out=out)  # noqa: E731
    prepared = lambda: pipeline(raw, out=out)  # noqa: E731
    signals = np.random.default_rng(1).standard_normal((CHANNELS, 1500)).astype(np.float32)
    bp = lambda: ctx.backproject(signals, sensors, FS, C, N_PIXELS, FOV / (N_PIXELS - 1), t0=20e-6, out=out)  # noqa
    bp_bare = lambda: lib.DoRecon2D(image.ctypes.data, signals.ctypes.data, rows.ctypes.data, N_PIXELS,  # noqa
                                    FOV / (N_PIXELS - 1), FS / C, 20e-6 * FS - 1, 1500, CHANNELS)
    columns = np.empty((CHANNELS, 2048), np.float32)
    dc = lambda: ctx.deconvolve(raw, out=columns)  # noqa: E731
    dc_bare = lambda: lib.Deconv(raw.ctypes.data, columns.ctypes.data, SAMPLES, CHANNELS, 0.0)  # noqa: E731

    # Control: the bare call after host work that takes as long as a wrapper's checks when
    # the caches are warm (NumPy flag and dtype look-ups on an unrelated array).
    other = np.zeros((4, 4), np.float32)

    def host_work():
        for _ in range(10):
            other.flags.c_contiguous, other.dtype == np.float32, other.ctypes.data, other.shape[-2:]

    per_round = alone(host_work)
    rounds = max(1, round(10e-6 / per_round))

    def control():
        for _ in range(rounds):
            host_work()
        return bare()

    cases = [("control: 10 us + bare C", control, bare, None),
             ("reconstruct (one call)", one_call, bare, "DeconvInterpRecon2D"),
             ("Pipeline.__call__", prepared, bare, "DeconvInterpRecon2D"),
             ("backproject", bp, bp_bare, "DoRecon2D"),
             ("deconvolve", dc, dc_bare, "Deconv")]
    empty = EmptyCall()
    results = {}
    for name, wrapper, direct, c_name in cases:
        w, b = paired(wrapper, direct)
        if c_name is None:
            report(name, w, b, rounds * per_round)
            continue
        # The same wrapper with the library call emptied: its Python side alone (less the
        # empty call's own cost).
        real = getattr(lib, c_name)
        pipelines = [pipeline] + ([ctx._last_pipeline[1]] if ctx._last_pipeline else [])
        try:
            setattr(lib, c_name, empty)
            for pipe in pipelines:
                pipe._fn = empty
            python = alone(wrapper) - alone(empty)
        finally:
            setattr(lib, c_name, real)
            for pipe in pipelines:
                pipe._fn = real
        report(name, w, b, python)
        results[name] = (w, b, python)
    return results


def bare_frame_rate(ctx, raws, sensors):
    pipeline = ctx.pipeline(sensors, FS, C, N_PIXELS, FOV)
    out = korvexctcl.empty_images((), N_PIXELS)
    flat = raws.reshape((-1, CHANNELS, SAMPLES))
    pipeline(flat[0], out=out)
    lib, rows = _native.library(), pipeline._rows
    p = pipeline._params
    p.raw_count, p.channels, p.power[0] = SAMPLES, CHANNELS, 0.0
    start = time.perf_counter()
    for frame in flat[1:]:  # the command's rate leaves out its first frame too
        lib.DeconvInterpRecon2D(out.ctypes.data, frame.ctypes.data, rows.ctypes.data, ctypes.byref(p))
    return (len(flat) - 1) / (time.perf_counter() - start)


def cli_rate(folder: Path, sensors) -> None:
    frames, wavelengths = 50, 2
    raws = np.empty((frames, wavelengths, CHANNELS, SAMPLES), np.uint16)
    for f, w in np.ndindex(frames, wavelengths):
        raws[f, w] = recording(sensors, [(0.0002 * f, -0.003 + 0.001 * w)], noise=20.0, seed=f * 2 + w)
    path = folder / "scan.h5"
    with h5py.File(path, "w") as h5:
        h5.create_dataset("raw", data=raws, chunks=(1, 1, CHANNELS, SAMPLES))
        h5["sensors"] = sensors
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    base = [sys.executable, "-m", "korvexctcl", str(path), "--fs", str(FS), "--c", str(C), "--fov", str(FOV),
            "-n", str(N_PIXELS), "--f-low", "0.5e6", "--f-high", "8e6", "--quiet"]
    # The command and the bare loop take turns, so that both see the same load of the machine.
    rates, bares = [], []
    with korvexctcl.Context() as ctx:
        ctx.setup_response(None, 0.5e6, 8e6, FS)
        for k in range(3):
            done = subprocess.run(base + ["--no-png", "--out", str(folder / f"out{k}")], env=env,
                                  capture_output=True, text=True, check=True)
            rates.append(float(re.search(r"([0-9.]+) frames/s", done.stdout).group(1)))
            bares.append(bare_frame_rate(ctx, raws, sensors))
    done = subprocess.run(base + ["--select", "0:10", "--out", str(folder / "figures")], env=env,
                          capture_output=True, text=True, check=True)
    figures = re.search(r"drew (\d+) figures in ([0-9.]+) s", done.stdout)
    cli, bare = statistics.median(rates), statistics.median(bares)
    print(f"\nkorvex-recon, {frames} frames x {wavelengths} wavelengths of {CHANNELS} x {SAMPLES} from HDF5, "
          f"n = {N_PIXELS}:")
    print(f"  korvex-recon (read, reconstruct, store; median of 3 runs) {cli:8.1f} frames/s")
    print(f"  bare DeconvInterpRecon2D loop on the same frames in memory (median of 3) {bare:8.1f} frames/s")
    print(f"  ratio {cli / bare:.3f}")
    print(f"  PNG figures: {int(figures.group(1))} in {float(figures.group(2)):.1f} s "
          f"({int(figures.group(1)) / float(figures.group(2)):.1f} figures/s, drawn after the reconstruction)")


def main():
    sensors = ring(CHANNELS)
    with korvexctcl.Context() as ctx:
        ctx.setup_response(None, 0.5e6, 8e6, FS)
        per_call(ctx)
    with tempfile.TemporaryDirectory() as folder:
        cli_rate(Path(folder), sensors)


if __name__ == "__main__":
    main()
