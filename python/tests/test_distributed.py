"""A scan reconstructed by worker processes of a local Dask cluster into a Zarr store: the
store's images against the same Context calls made in this process, bit for bit; a worker
killed in the middle of the run; damaged frames named and the rest written; an interrupted
client; resuming; and the package without the extra."""
from __future__ import annotations

import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

from korvexctcl import ImageMaker, mirror_ring_angles, results
from korvexctcl.scan import centred_impulse
from synthetic import FS, C, pulses

FRAMES, WAVELENGTHS, CHANNELS, SAMPLES = 20, 2, 64, 2030  # the last batch of eight is padded
RADIUS = 0.04
FOV = 0.02
N_DAS, N_MBR = 96, 64
BAND = (1e6, 8e6)  # the run's default band, the command's (imaging.default_band)
ANGLES = mirror_ring_angles(CHANNELS)  # the ring's channel order, as the model-based method needs it


def _raw() -> np.ndarray:
    """Two absorbers moving from frame to frame, with noise, on the ADC offset."""
    sensors = RADIUS * np.stack([np.cos(ANGLES), np.sin(ANGLES)], axis=1)
    rng = np.random.default_rng(7)
    raw = np.empty((FRAMES, WAVELENGTHS, CHANNELS, SAMPLES), np.uint16)
    for f in range(FRAMES):
        a = 2 * np.pi * f / FRAMES
        sources = [(0.004 * np.cos(a), 0.004 * np.sin(a)), (-0.003, 0.002 + 0.0002 * f)]
        for w in range(WAVELENGTHS):
            signal = 20000 + pulses(sensors, sources, amplitudes=[2500 * (1 + w), 1500])
            raw[f, w] = np.rint(signal + rng.normal(0, 8, signal.shape))
    return raw


def _irf() -> np.ndarray:
    k = np.arange(512) - 256.0
    return -k * np.exp(-0.5 * (k / 3) ** 2)  # the derivative of a Gaussian, centred


def _sensors() -> np.ndarray:
    return RADIUS * np.stack([np.cos(ANGLES), np.sin(ANGLES), np.zeros(CHANNELS)], axis=1)


def _correction() -> np.ndarray:
    return np.random.default_rng(3).uniform(0.8, 1.2, (FRAMES, WAVELENGTHS))


@pytest.fixture(scope="module")
def scan(tmp_path_factory):
    raw = _raw()
    path = results.write_phantom_scan(tmp_path_factory.mktemp("scan") / "scan.hdf5", raw, FS, C, _sensors(), _irf(),
                                      [750.0, 850.0], _correction())
    return path, raw


@pytest.fixture(scope="module")
def dd():
    pytest.importorskip("distributed")
    pytest.importorskip("zarr")
    from korvexctcl import distributed

    return distributed


@pytest.fixture(scope="module")
def client(dd):
    import distributed

    cluster = dd.local_cluster(2, threads=2)
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


def _parameters(method):
    if method == "envelope":
        return dict(n=N_DAS, field_of_view=FOV, envelope=True)
    if method == "das":
        return dict(n=N_DAS, field_of_view=FOV)
    return dict(n=N_MBR, field_of_view=FOV, angles=ANGLES, radius=RADIUS)


@pytest.fixture(scope="module")
def serial(ctx, scan):
    """The images of the same Context calls in this process: the pipeline frame by frame, and
    the model-based reconstruction eight frames at a time (the last batch padded)."""
    _, raw = scan
    cor = _correction()
    out = {}
    impulse = centred_impulse(_irf())
    ctx.setup_response(impulse, *BAND, FS)
    try:
        # The command's images (centred), plain and envelope.
        for kind, wanted in (("das", False), ("envelope", True)):
            maker = ImageMaker(ctx, _sensors(), FS, C, N_DAS, FOV, envelope=wanted)
            images = np.empty((FRAMES, WAVELENGTHS, N_DAS, N_DAS), np.float32)
            for f, w in np.ndindex(FRAMES, WAVELENGTHS):
                images[f, w] = maker(raw[f, w], power=cor[f, w])
            out[kind] = images
    finally:
        ctx.set_response(np.ones(4096))
    model = ctx.mbr(ANGLES, RADIUS, FS, C, N_MBR, FOV, impulse=impulse, f_low=BAND[0], f_high=BAND[1],
                    model_file=False)
    try:
        mbr = np.empty((FRAMES, WAVELENGTHS, N_MBR, N_MBR), np.float32)
        for w in range(WAVELENGTHS):
            for first in range(0, FRAMES, 8):
                count = min(8, FRAMES - first)
                pad = [first + count - 1] * (8 - count)
                frames = list(range(first, first + count)) + pad
                mbr[first:first + count, w] = model(np.ascontiguousarray(raw[frames, w]), power=cor[frames, w])[:count]
        out["mbr"] = mbr
    finally:
        model.close()
    return out


def _images(store):
    import zarr

    return np.asarray(zarr.open_group(store, mode="r")["images"][:])


def _identical(a, b):
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


def _chunk_files(store):
    folder = os.path.join(store, "images")
    return {name: os.stat(os.path.join(folder, name)) for name in os.listdir(folder) if not name.startswith(".")}


def _expected_chunk_files(chunks):
    return {f"{k}.0.0.0" for k in range(chunks)}


# -- the same images as in one process --------------------------------------------------------

@pytest.mark.parametrize("kind, frames_per_task", [("das", 5), ("envelope", 3), ("mbr", 16)])
def test_the_store_holds_the_images_of_a_serial_run_bit_for_bit(dd, client, scan, serial, tmp_path, kind,
                                                                 frames_per_task):
    import zarr

    method = "mbr" if kind == "mbr" else "das"

    path, _ = scan
    store = str(tmp_path / "study.zarr")
    before_run = (results.sha256_of(path), os.stat(path).st_mtime_ns)
    summary = dd.reconstruct_scan(path, store, client, method=method, frames_per_task=frames_per_task,
                                  progress=False, **_parameters(kind))
    assert (results.sha256_of(path), os.stat(path).st_mtime_ns) == before_run  # only ever read
    chunks = -(-FRAMES // frames_per_task)
    assert summary["complete"] and summary["chunks_run"] == list(range(chunks)) and not summary["failed"]
    assert _identical(_images(store), serial[kind])
    root = zarr.open_group(store, mode="r")
    assert root.attrs["complete"] is True and np.all(root["done"][:] == 1)
    assert set(_chunk_files(store)) == _expected_chunk_files(chunks)
    if method == "mbr":
        # LSQR's relative residual of every image, as the library reported it on the worker.
        relres = np.asarray(root["relres"][:])
        assert np.isfinite(relres).all() and (relres > 0).all() and (relres < 1).all()
        # Built once before the chunks, then only loaded: no worker wrote it again.
        model = os.stat(os.path.join(store, "model.mbr"))
        assert summary["model"]["built"] and summary["model"]["identity"] == [model.st_ino, model.st_mtime_ns]
        assert os.path.isfile(os.path.join(store, "model.mbr.geometry"))
    # Each worker process keeps the one context it opened for these parameters: a second run
    # reuses it (same object, same process).
    before = client.run(lambda: {k: id(s.context) for k, s in dd._REGISTRY.items()})
    again = dd.reconstruct_scan(path, str(tmp_path / "again.zarr"), client, method=method,
                                frames_per_task=frames_per_task, progress=False, **_parameters(kind))
    assert client.run(lambda: {k: id(s.context) for k, s in dd._REGISTRY.items()}) == before
    assert all(list(v) == [summary_digest(store)] for v in before.values())
    assert _identical(_images(again["store"]), serial[kind])


def summary_digest(store):
    import zarr

    return zarr.open_group(store, mode="r").attrs["digest"]


def test_the_local_workers_share_the_cores_and_start_without_the_trim_threshold(client):
    env = client.run(lambda: {k: os.environ.get(k) for k in ("POCL_MAX_PTHREAD_COUNT", "OMP_NUM_THREADS",
                                                             "MALLOC_TRIM_THRESHOLD_")})
    assert len(env) == 2
    for values in env.values():
        assert values == {"POCL_MAX_PTHREAD_COUNT": "2", "OMP_NUM_THREADS": "2", "MALLOC_TRIM_THRESHOLD_": None}
    assert all(n == 1 for n in client.nthreads().values())


# -- a worker killed in the middle of the run ----------------------------------------------------

def test_a_worker_killed_mid_run_is_restarted_and_the_store_is_complete_and_identical(dd, client, scan, serial,
                                                                                       tmp_path):
    path, _ = scan
    store = str(tmp_path / "study.zarr")
    pids = client.run(os.getpid)
    killed = {}

    def kill_a_busy_worker(record):
        if killed:
            return
        busy = [address for address, keys in client.processing().items() if keys]
        address = busy[0] if busy else next(iter(pids))
        killed["address"], killed["busy"], killed["done"] = address, bool(busy), 1
        os.kill(pids[address], signal.SIGKILL)

    summary = dd.reconstruct_scan(path, store, client, method="das", frames_per_task=1, progress=False,
                                  on_chunk=kill_a_busy_worker, **_parameters("das"))
    assert killed["busy"], "the worker killed had no task running"
    assert summary["complete"]
    # Every chunk reported exactly once, every chunk file there once, no temporary file left.
    assert [r["chunk"] for r in summary["records"]] == list(range(FRAMES))
    assert set(_chunk_files(store)) == _expected_chunk_files(FRAMES)
    assert not [n for n in os.listdir(os.path.join(store, "images")) if n.endswith(".partial")]
    assert _identical(_images(store), serial["das"])
    client.wait_for_workers(2, timeout=60)
    assert set(client.run(os.getpid).values()) != set(pids.values())  # the nanny started a new process


# -- damaged frames ---------------------------------------------------------------------------

def _damage_correction(source, target, frame, wavelength):
    cor = _correction()
    cor[frame, wavelength] = np.nan
    results.write_phantom_scan(target, source, FS, C, _sensors(), _irf(), [750.0, 850.0], cor)


def _damage_raw_chunk(source, target, frame, wavelength):
    """A scan whose raw data are stored with checksums, and one image's stored bytes changed,
    so that HDF5 refuses to read that image."""
    import h5py

    temporary = str(target) + ".tmp"
    results.write_phantom_scan(temporary, source, FS, C, _sensors(), _irf(), [750.0, 850.0], _correction())
    with h5py.File(temporary, "r") as f, h5py.File(str(target) + ".tmp2", "w") as g:
        for name in f:
            if name != "raw_data":
                f.copy(name, g)
        for key, value in f.attrs.items():
            g.attrs[key] = value
        d = g.create_dataset("raw_data", data=source, chunks=(1, 1, CHANNELS, SAMPLES), fletcher32=True)
        for key, value in f["raw_data"].attrs.items():
            d.attrs[key] = value
    os.remove(temporary)
    with h5py.File(str(target) + ".tmp2", "r") as g:
        offset = g["raw_data"].id.get_chunk_info_by_coord((frame, wavelength, 0, 0)).byte_offset
    with open(str(target) + ".tmp2", "r+b") as f:
        f.seek(offset + 1000)
        f.write(b"\xff\x00\xff\x00")
    os.replace(str(target) + ".tmp2", target)


def _repair(source, target):
    results.write_phantom_scan(target, source, FS, C, _sensors(), _irf(), [750.0, 850.0], _correction())


# What each damage is refused with: the bindings' check of the energy correction (the image's
# divisor) before the library is called, and HDF5's checksum of the stored raw data.
@pytest.mark.parametrize("method, damage, reason", [
    ("das", _damage_correction, "power must be finite"),
    ("das", _damage_raw_chunk, "checksum"),
    ("mbr", _damage_correction, "power must be finite"),
])
def test_a_damaged_frame_is_named_every_other_chunk_written_and_resume_writes_only_its_chunk(
        dd, client, scan, serial, tmp_path, method, damage, reason):
    import zarr

    _, raw = scan
    damaged = tmp_path / "damaged.hdf5"
    frame, wavelength = 13, 1
    damage(raw, damaged, frame, wavelength)
    store = str(tmp_path / "study.zarr")
    fpt = 4 if method == "das" else 8
    with pytest.raises(dd.FramesFailed, match=r"frames 13\b") as failed:
        dd.reconstruct_scan(damaged, store, client, method=method, frames_per_task=fpt, progress=False,
                            **_parameters(method))
    summary = failed.value.summary
    assert [(f["frame"], f["wavelength"]) for f in summary["failed"]] == [(frame, wavelength)]
    assert reason in summary["failed"][0]["reason"].lower()
    bad = frame // fpt
    chunks = -(-FRAMES // fpt)
    root = zarr.open_group(store, mode="r")
    assert root.attrs["complete"] is False and root.attrs["failed"][0]["frame"] == frame
    assert list(root["done"][:]) == [0 if k == bad else 1 for k in range(chunks)]
    images, expected = _images(store), serial[method]
    keep = np.ones(FRAMES, bool)
    keep[bad * fpt:(bad + 1) * fpt] = False
    assert _identical(images[keep], expected[keep]) and np.isnan(images[~keep]).all()
    files = _chunk_files(store)
    assert set(files) == _expected_chunk_files(chunks) - {f"{bad}.0.0.0"}

    _repair(raw, damaged)
    time.sleep(0.01)  # so that a rewritten chunk would show a later time even on a coarse clock
    resumed = dd.reconstruct_scan(damaged, store, client, method=method, resume=True, progress=False,
                                  **_parameters(method))
    assert resumed["chunks_run"] == [bad] and resumed["complete"]
    after = _chunk_files(store)
    assert set(after) == _expected_chunk_files(chunks)
    for name, st in files.items():  # the other chunks' files were not written again
        assert (after[name].st_ino, after[name].st_mtime_ns) == (st.st_ino, st.st_mtime_ns)
    assert _identical(_images(store), expected)
    assert zarr.open_group(store, mode="r").attrs["complete"] is True


def test_the_command_line_run_ends_non_zero_naming_the_damaged_frame(dd, client, scan, tmp_path, capsys):
    _, raw = scan
    damaged = tmp_path / "damaged.hdf5"
    _damage_correction(raw, damaged, 5, 0)
    store = str(tmp_path / "study.zarr")
    args = [str(damaged), "--out", store, "--scheduler", client.scheduler.address, "-n", str(N_DAS),
            "--fov", str(FOV), "--frames-per-task", "6", "--quiet"]
    from korvexctcl import cli

    # korvex-recon itself: --scheduler (or --workers) hands the run to the cluster.
    assert cli.main(args) == 1
    err = capsys.readouterr().err
    assert "frame 5 (wavelength 0)" in err and "1 frame not reconstructed: 5" in err and "--resume" in err
    assert cli.main(args) == 2 and "exists" in capsys.readouterr().err  # not resumed unless asked
    _repair(raw, damaged)
    assert cli.main(args + ["--resume"]) == 0
    assert "1 chunks run, 3 already done" in capsys.readouterr().out


def test_a_results_file_is_written_from_the_complete_store(dd, client, scan, serial, tmp_path):
    from korvexctcl import cli, oxygenation
    from korvexctcl.results import read_results, sha256_of

    path, raw = scan
    out = tmp_path / "study_results.h5"
    args = [str(path), "--out", str(out), "--scheduler", client.scheduler.address, "-n", str(N_DAS),
            "--fov", str(FOV), "--no-envelope", "--quiet"]
    assert cli.main(args) == 0
    r = read_results(out)
    # The images of the serial run, bit for bit, with sO2 from the two wavelengths as the command
    # computes it, and the input's digest; the store stays beside the file.
    np.testing.assert_array_equal(r["images"], serial["das"])
    names = ("Hb", "HbO2")
    c = oxygenation.unmix_chromophores(serial["das"], [750.0, 850.0], names)
    # (the file keeps the maps in single precision: 6e-8 relative)
    np.testing.assert_allclose(r["so2"], oxygenation.so2(c, names, mask=oxygenation.signal_mask(serial["das"])),
                               rtol=2e-7, atol=0)
    assert r["parameters"]["input_sha256"] == sha256_of(path)
    assert (tmp_path / "study_results.zarr").is_dir()


# -- an interrupted client --------------------------------------------------------------------

def test_an_interrupted_run_leaves_the_store_incomplete_and_resume_completes_it(dd, client, scan, serial,
                                                                                 tmp_path):
    import zarr

    path, _ = scan
    store = str(tmp_path / "study.zarr")
    seen = []

    def interrupt_after_three(record):
        seen.append(record["chunk"])
        if len(seen) == 3:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        dd.reconstruct_scan(path, store, client, method="das", frames_per_task=2, progress=False,
                            on_chunk=interrupt_after_three, **_parameters("das"))
    root = zarr.open_group(store, mode="r")
    assert root.attrs["complete"] is False
    assert 3 <= int(np.sum(root["done"][:])) < FRAMES // 2
    with pytest.raises(ValueError, match="differing: n"):
        dd.reconstruct_scan(path, store, client, method="das", resume=True, progress=False, n=N_DAS + 2,
                            field_of_view=FOV)
    with pytest.raises(ValueError, match="chunked by 2 frames"):
        dd.reconstruct_scan(path, store, client, method="das", frames_per_task=3, resume=True, progress=False,
                            **_parameters("das"))
    resumed = dd.reconstruct_scan(path, store, client, method="das", resume=True, progress=False,
                                  **_parameters("das"))
    assert resumed["complete"] and set(seen) <= set(resumed["chunks_skipped"])
    assert sorted(resumed["chunks_run"] + resumed["chunks_skipped"]) == list(range(FRAMES // 2))
    assert _identical(_images(store), serial["das"])
    assert zarr.open_group(store, mode="r").attrs["complete"] is True


# -- without the extra ------------------------------------------------------------------------

def test_without_the_extra_the_package_imports_and_the_run_names_the_extra():
    code = (
        "import sys\n"
        "sys.modules['distributed'] = None\n"
        "sys.modules['zarr'] = None\n"
        "import korvexctcl, korvexctcl.distributed as d, argparse\n"
        "p = argparse.ArgumentParser(); d.add_arguments(p)\n"
        "try:\n"
        "    d.reconstruct_scan('scan.hdf5', 'out.zarr')\n"
        "except ImportError as e:\n"
        "    print(e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env=dict(os.environ)).stdout
    assert "pip install korvexctcl[distributed]" in out
