#!/usr/bin/env python3
"""Frame rates of a scan reconstructed by worker processes of a local Dask cluster into a Zarr
store (korvexctcl.distributed), against the serial path in one process.

The scan: 400 frames x 1 wavelength x 256 channels x 2030 samples in the toolkit's HDF5 layout
(1.04 MB of raw data per frame, 415 MB in all), point sources on a ring of 40 mm radius with
noise, written once into a temporary folder (so it is read from the page cache: the figures are
the machine's, not a file system's).

1. The serial path: one process, all cores, frame by frame: read the image from the scan,
   reconstruct it, write it into a Zarr store of the same chunks.
2. 1, 2 and 3 workers splitting the cores (local_cluster: threads = cores / workers), at the
   default frames per task, each timed on a warm cluster (its plugin has opened the contexts).
3. The scheduler's overhead: wall time against frames per task on one worker, fitted as
   tasks x overhead + frames x time per frame; and the round trip of an empty task.
4. MALLOC_TRIM_THRESHOLD_: 3 workers started as local_cluster starts them (without it), with
   the nanny's value and nothing done, and with the nanny's value undone by the plugin (mallopt).
5. Peak memory (maximum resident set) per worker process.

Both methods: "das" at the default image (25 mm, 333 x 333), "mbr" at 128 x 128 (its model of
256 projections at that size is 100 MB; at 334 x 334 it would be about 7 times that).

usage: bench_distributed.py [BUILD_DIR] [--frames N] [--methods das,mbr]
"""
from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]

CHANNELS, SAMPLES = 256, 2030
MBR_N = 128


def _environment(build: Path) -> None:
    os.environ.setdefault("KORVEXCTCL_LIBRARY", str(build / "lib" / "libkorvexctcl.so"))
    os.environ.setdefault("OMP_WAIT_POLICY", "passive")
    os.environ.setdefault("PYTHONPATH", str(ROOT / "python"))
    sys.path[:0] = [str(ROOT / "python"), str(ROOT / "python" / "tests")]


def write_scan(path: Path, frames: int) -> None:
    import numpy as np

    from korvexctcl import mirror_ring_angles, results
    from synthetic import FS, C, pulses

    angles = mirror_ring_angles(CHANNELS)
    sensors = 0.04 * np.stack([np.cos(angles), np.sin(angles), np.zeros(CHANNELS)], axis=1)
    rng = np.random.default_rng(1)
    shapes = [20000 + pulses(sensors, [(0.006 * np.cos(a), 0.006 * np.sin(a)), (-0.002, 0.003)],
                             amplitudes=[2500, 1500], samples=SAMPLES)
              for a in np.linspace(0, 2 * np.pi, 16, endpoint=False)]
    raw = np.empty((frames, 1, CHANNELS, SAMPLES), np.uint16)
    for f in range(frames):
        raw[f, 0] = np.rint(shapes[f % 16] + rng.normal(0, 8, (CHANNELS, SAMPLES)))
    k = np.arange(512) - 256.0
    irf = -k * np.exp(-0.5 * (k / 3) ** 2)
    results.write_phantom_scan(path, raw, FS, C, sensors, irf, [800.0], rng.uniform(0.9, 1.1, (frames, 1)))


def _parameters(method: str) -> dict:
    from korvexctcl import mirror_ring_angles

    if method == "das":
        return {}
    return {"n": MBR_N, "angles": mirror_ring_angles(CHANNELS).tolist(), "radius": 0.04}


def serial(scan: str, store: str, method: str, fpt: int, malloc: str = "") -> dict:
    """The serial path in this process: the same calls as a worker's tasks, one after another.
    malloc "undo": first undo a MALLOC_TRIM_THRESHOLD_ of the environment as the workers do."""
    import numpy as np
    import zarr

    from korvexctcl import Context, distributed
    from korvexctcl.scan import open_scan

    undone = distributed.neutralise_malloc_trim() if malloc == "undo" else False
    times = []

    spec = distributed._make_spec(scan, method, _parameters(method))
    frames, n = spec["shape"][0], spec["n"]
    z = zarr.open_array(store, mode="w-", shape=(frames, 1, n, n), chunks=(fpt, 1, n, n), dtype=np.float32,
                        compressor=None)
    with Context() as ctx:
        if method == "das":
            ctx.setup_response(spec["impulse"], spec["f_low"], spec["f_high"], spec["fs"])
            pipeline = ctx.pipeline(distributed._image_sensors(spec["sensors"]), spec["fs"], spec["c"], n,
                                    spec["field_of_view"])
        else:
            model = ctx.mbr(spec["angles"], spec["radius"], spec["fs"], spec["c"], n, spec["field_of_view"],
                            impulse=spec["impulse"], f_low=spec["f_low"], f_high=spec["f_high"],
                            model_file=str(Path(store).parent / "serial-model.mbr"))
        start = time.perf_counter()
        with open_scan(scan) as s:
            for first in range(0, frames, fpt):
                stop = min(first + fpt, frames)
                block = np.empty((stop - first, 1, n, n), np.float32)
                if method == "das":
                    for f in range(first, stop):
                        t = time.perf_counter()
                        block[f - first, 0] = pipeline(s.frame((f, 0)), power=s.correction_of((f, 0)))
                        times.append(time.perf_counter() - t)
                else:
                    for b in range(first, stop, 8):
                        count = min(8, stop - b)
                        idx = list(range(b, b + count)) + [b + count - 1] * (8 - count)
                        t = time.perf_counter()
                        raw = np.stack([s.frame((f, 0)) for f in idx])
                        block[b - first:b - first + count, 0] = model(
                            raw, power=[s.correction_of((f, 0)) for f in idx])[:count]
                        times.append((time.perf_counter() - t) / count)
                z[first:stop] = block
        seconds = time.perf_counter() - start
    return {"frames": frames, "seconds": seconds, "frames_per_second": frames / seconds,
            "median_frame": statistics.median(times), "peak_rss": distributed._peak_memory(), "undone": undone}


def _serial_in_subprocess(build: Path, scan: str, store: str, method: str, fpt: int, malloc: str = "keep",
                          env: dict = None) -> dict:
    out = subprocess.run([sys.executable, __file__, str(build), "--serial", scan, store, method, str(fpt), malloc],
                         check=True, capture_output=True, text=True, env=env).stdout
    shutil.rmtree(store, ignore_errors=True)
    return json.loads(out.strip().splitlines()[-1])


def _run(dd, client, scan: str, folder: Path, name: str, method: str, fpt: int, **kw) -> dict:
    store = folder / name
    if method == "mbr":  # one model for every run, built by the first
        kw.setdefault("model_file", str(folder / "bench-model.mbr"))
    summary = dd.reconstruct_scan(scan, store, client, method=method, frames_per_task=fpt, progress=False,
                                  **_parameters(method), **kw)
    shutil.rmtree(store)
    return summary


def _peak(summary: dict) -> float:
    peaks: dict = {}
    for r in summary["records"]:
        peaks[r["pid"]] = max(peaks.get(r["pid"], 0), r["peak_rss"])
    return max(peaks.values()) / 2**20


def distributed_runs(build: Path, scan: str, folder: Path, method: str, frames: int) -> None:
    import distributed

    from korvexctcl import distributed as dd

    cores = dd._cores()
    fpt = dd.DEFAULT_FRAMES_PER_TASK[method]
    print(f"\n== {method}: {frames} frames of {CHANNELS} x {SAMPLES}, {cores} cores, {fpt} frames per task")
    s = _serial_in_subprocess(build, scan, str(folder / f"serial-{method}.zarr"), method, fpt)
    print(f"serial path (1 process, {cores} threads): {s['frames_per_second']:8.1f} frames/s  "
          f"(median {s['median_frame'] * 1e3:.2f} ms per frame)  peak {s['peak_rss'] / 2**20:.0f} MiB")
    per_worker = {}
    for workers in (1, 2, 3):
        threads = max(1, cores // workers)
        with dd.local_cluster(workers, threads) as cluster, distributed.Client(cluster) as client:
            _run(dd, client, scan, folder, "warm.zarr", method, fpt)  # contexts opened, model built
            rates, peak = [], 0.0
            for rep in range(5):
                summary = _run(dd, client, scan, folder, f"run{rep}.zarr", method, fpt)
                rates.append(summary["frames_per_second"])
                peak = max(peak, _peak(summary))
            rate = statistics.median(rates)
            per_worker[workers] = rate
            print(f"{workers} worker{'s' if workers > 1 else ' '} x {threads:2d} threads: {rate:8.1f} frames/s "
                  f"({rate / s['frames_per_second']:.2f} x serial, {rate / workers:.1f} per worker; runs "
                  f"{', '.join(f'{r:.0f}' for r in rates)})  peak per worker {peak:.0f} MiB")
            if workers == 1:
                _overhead(dd, client, scan, folder, method, frames)
    _malloc(dd, distributed, scan, folder, method, cores, build)


def _overhead(dd, client, scan: str, folder: Path, method: str, frames: int) -> None:
    """On one worker: per task, the time the worker is not in a task (the scheduler's round
    trip, the client's handling of the result, the run's own set-up spread over its tasks) and
    the task's fixed cost before its first frame (the registry's context, opening the scan);
    against the time per frame."""
    sizes = [1, 2, 4, 8, 16, 32, 64] if method == "das" else [8, 16, 32, 64]
    for fpt in sizes:
        best = min((_run(dd, client, scan, folder, "fit.zarr", method, fpt) for _ in range(3)),
                   key=lambda s: s["seconds"])
        records = best["records"]
        tasks = len(records)
        busy = sum(r["seconds"] for r in records)
        gap = max(best["seconds"] - busy, 0.0) / tasks
        setup = statistics.median(r["setup_seconds"] for r in records)
        task = busy / tasks
        share = (gap + setup) / (gap + task)
        print(f"  {fpt:4d} frames per task: {tasks:4d} tasks, {frames / best['seconds']:7.1f} frames/s; per task "
              f"{task * 1e3:7.1f} ms in the task, {gap * 1e3:5.2f} ms between tasks, {setup * 1e3:5.2f} ms set-up: "
              f"overhead {share * 100:4.1f} % ({(gap + setup) / fpt * 1e3:.3f} ms per frame)")
    # The scheduler alone: the round trip of an empty task, submitted in a batch.
    client.gather(client.map(lambda i: i, range(500), pure=False))
    start = time.perf_counter()
    client.gather(client.map(lambda i: i, range(2000), pure=False))
    print(f"  an empty task: {(time.perf_counter() - start) / 2000 * 1e3:.3f} ms each (2000 in a batch, one worker)")


def _malloc(dd, distributed, scan: str, folder: Path, method: str, cores: int, build: Path) -> None:
    fpt = dd.DEFAULT_FRAMES_PER_TASK[method]
    # One process (the serial path), the three cases interleaved, median time per frame: the
    # load of other programs on the machine moves whole runs, the medians much less.
    plain = {k: v for k, v in os.environ.items() if k != "MALLOC_TRIM_THRESHOLD_"}
    trimmed = dict(plain, MALLOC_TRIM_THRESHOLD_="65536")
    single = [("no MALLOC_TRIM_THRESHOLD_", plain, "keep"), ("MALLOC_TRIM_THRESHOLD_=65536", trimmed, "keep"),
              ("MALLOC_TRIM_THRESHOLD_=65536, undone (mallopt)", trimmed, "undo")]
    medians: dict = {label: [] for label, *_ in single}
    for _ in range(4):
        for label, env, malloc in single:
            r = _serial_in_subprocess(build, scan, str(folder / "malloc.zarr"), method, fpt, malloc, env)
            medians[label].append(r["median_frame"])
    for label, values in medians.items():
        print(f"1 process, {label:48s}: {statistics.median(values) * 1e3:6.2f} ms per frame "
              f"(runs: {', '.join(f'{v * 1e3:.2f}' for v in values)})")
    cases = [("without MALLOC_TRIM_THRESHOLD_ (local_cluster)", False, True),
             ("with the nanny's MALLOC_TRIM_THRESHOLD_=65536", True, False),
             ("with it, undone by the plugin (mallopt)", True, True)]
    for label, keep, fix in cases:
        with dd.local_cluster(3, cores // 3, keep_malloc_trim=keep) as cluster, distributed.Client(cluster) as client:
            _run(dd, client, scan, folder, "warm.zarr", method, fpt, fix_malloc=fix)
            rates = [_run(dd, client, scan, folder, f"m{k}.zarr", method, fpt, fix_malloc=fix)["frames_per_second"]
                     for k in range(5)]
        print(f"3 workers, {label:48s}: {statistics.median(rates):8.1f} frames/s")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=str(ROOT / "build"))
    parser.add_argument("--frames", type=int, default=400)
    parser.add_argument("--methods", default="das,mbr")
    parser.add_argument("--serial", nargs=5, metavar=("SCAN", "STORE", "METHOD", "FPT", "MALLOC"))
    args = parser.parse_args()
    build = Path(args.build).resolve()
    _environment(build)
    if args.serial:
        scan, store, method, fpt, malloc = args.serial
        print(json.dumps(serial(scan, store, method, int(fpt), malloc)))
        return
    folder = Path(tempfile.mkdtemp(prefix="bench-distributed-"))
    try:
        scan = str(folder / "scan.hdf5")
        start = time.perf_counter()
        write_scan(Path(scan), args.frames)
        print(f"scan: {args.frames} frames x {CHANNELS} channels x {SAMPLES} samples "
              f"({os.path.getsize(scan) / 2**20:.0f} MiB), written in {time.perf_counter() - start:.1f} s")
        print("load average before: %.1f %.1f %.1f" % os.getloadavg())
        for method in args.methods.split(","):
            distributed_runs(build, scan, folder, method, args.frames)
        print("load average after: %.1f %.1f %.1f" % os.getloadavg())
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
