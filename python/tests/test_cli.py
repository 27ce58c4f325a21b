"""The command-line reconstructor end to end on recordings written here: the images it writes
show each point source where it is, on the .npy axes and on the PNG figures' millimetre axes;
bad input ends with a clear message and leaves no output behind."""
from __future__ import annotations

import errno
import os
import re
import subprocess
import sys
import time
from pathlib import Path

import h5py
import numpy as np
import pytest

import korvexctcl
from korvexctcl.figures import image_figure
from synthetic import FS, C, recording, ring

FRAMES, WAVELENGTHS, CHANNELS = 3, 2, 256
N, FOV = 120, 0.03
PITCH = FOV / (N - 1)
SOURCES = [(0.004, -0.003), (-0.006, 0.002), (0.0, 0.007)]  # per frame, metres
AMPLITUDES = [3000.0, 1500.0]  # per wavelength
POWER = np.array([[1.0, 0.5], [2.0, 1.0], [1.5, 0.75]])  # laser power per frame and wavelength


def run_cli(*args: str, cwd: Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "korvexctcl", *args], cwd=cwd, capture_output=True, text=True,
                          timeout=300, env=dict(os.environ))


@pytest.fixture(scope="module")
def scan(tmp_path_factory) -> Path:
    """An HDF5 file of 3 frames x 2 wavelengths x 256 channels x 2030 samples: frame f shows a
    point at SOURCES[f], with the amplitude of wavelength w times POWER[f, w]."""
    folder = tmp_path_factory.mktemp("scan")
    sensors = ring(CHANNELS)
    raw = np.empty((FRAMES, WAVELENGTHS, CHANNELS, 2030), np.uint16)
    for f, w in np.ndindex(FRAMES, WAVELENGTHS):
        raw[f, w] = recording(sensors, [SOURCES[f]], amplitude=AMPLITUDES[w] * POWER[f, w] / 2, noise=5.0,
                              seed=f * 2 + w)
    impulse = np.exp(-0.5 * ((np.arange(2030) - 1015) / 1.0) ** 2)
    path = folder / "scan.h5"
    with h5py.File(path, "w") as h5:
        data = h5.create_dataset("data/raw", data=raw, chunks=(1, 1, CHANNELS, 2030))
        data.attrs["fs"] = FS
        h5.attrs["speed_of_sound"] = C
        h5["geometry/sensors_mm"] = sensors * 1e3
        h5["geometry/impulse"] = impulse
        h5["data/power"] = POWER
    return path


COMMON = ["--raw", "data/raw", "--sensors", "geometry/sensors_mm", "--sensor-unit", "mm", "--fs", "fs",
          "--c", "speed_of_sound", "--fov", str(FOV), "-n", str(N)]


def brightest_on_screen(png: np.ndarray, bbox) -> tuple:
    """Mean display position (origin bottom left) of the brightest pixels inside `bbox`."""
    height = png.shape[0]
    x0, x1 = int(np.ceil(bbox.x0)) + 1, int(np.floor(bbox.x1)) - 1
    y0, y1 = height - int(np.floor(bbox.y1)) + 1, height - int(np.ceil(bbox.y0)) - 1
    region = png[y0:y1, x0:x1, :3].mean(axis=2)
    rows, cols = np.nonzero(region >= region.max() - 1e-6)
    return x0 + cols.mean() + 0.5, height - (y0 + rows.mean() + 0.5)


def test_every_frame_and_wavelength_is_reconstructed(scan, tmp_path):
    out = tmp_path / "recon"
    done = run_cli(str(scan), *COMMON, "--impulse", "geometry/impulse", "--f-low", "0.5e6", "--f-high", "8e6",
                   "--power", "data/power", "--out", str(out), cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "reconstructed 6 images of 256 channels x 2030 samples at 120 x 120 pixels" in done.stdout
    assert "frames/s" in done.stdout
    assert "reconstructing 6/6 [" in done.stderr  # the progress bar's last state

    images = np.load(out / "images.npy")
    assert images.shape == (FRAMES, WAVELENGTHS, N, N) and images.dtype == np.float32
    axes = np.load(out / "axes.npz")
    # The image is centred on the origin: pixel centres from -FOV/2 to +FOV/2.
    x, y = korvexctcl.centred_axes(N, PITCH)
    assert x[0] == pytest.approx(-FOV / 2) and x[-1] == pytest.approx(FOV / 2) and y[0] == pytest.approx(FOV / 2)
    np.testing.assert_allclose(axes["x"], x)
    np.testing.assert_allclose(axes["y"], y)
    np.testing.assert_array_equal(axes["source_index"], [[f, w] for f in range(FRAMES) for w in range(WAVELENGTHS)])
    assert sorted(p.name for p in out.iterdir()) == sorted(
        ["images.npy", "axes.npz"] + [f"image_{f}_{w}.png" for f in range(FRAMES) for w in range(WAVELENGTHS)])

    import matplotlib.image

    peaks = np.empty((FRAMES, WAVELENGTHS))
    for f, w in np.ndindex(FRAMES, WAVELENGTHS):
        image = images[f, w]
        row, col = np.unravel_index(np.argmax(image), image.shape)
        peaks[f, w] = image[row, col]
        # Within one pixel (0.25 mm); the pipeline's two-sample lead moves a point by 0.075 mm.
        assert abs(axes["x"][col] - SOURCES[f][0]) <= PITCH and abs(axes["y"][row] - SOURCES[f][1]) <= PITCH

        # The figure: the brightest spot lies where its millimetre axes put the source.
        png = matplotlib.image.imread(out / f"image_{f}_{w}.png")
        fig = image_figure(image, PITCH)
        ax = fig.axes[0]
        assert png.shape[:2] == (round(fig.get_figheight() * fig.dpi), round(fig.get_figwidth() * fig.dpi))
        assert ax.get_xlabel() == "x (mm)" and ax.get_ylabel() == "y (mm)"
        assert ax.get_xlim() == pytest.approx(((x[0] - PITCH / 2) * 1e3, (x[-1] + PITCH / 2) * 1e3))
        bbox = ax.get_window_extent(fig.canvas.get_renderer())
        spot = np.array(brightest_on_screen(png, bbox))
        where = ax.transData.transform((SOURCES[f][0] * 1e3, SOURCES[f][1] * 1e3))
        screen_pixel = bbox.width / N
        assert np.abs(spot - where).max() <= 1.5 * screen_pixel, (spot, where, screen_pixel)
        assert len(fig.axes) == 2  # the image and its colour bar
    # Divided by the laser power, the wavelengths' images differ only by their amplitude.
    ratio = peaks[:, 0] / peaks[:, 1]
    np.testing.assert_allclose(ratio, AMPLITUDES[0] / AMPLITUDES[1], rtol=0.05)


def test_select_and_npz_input(tmp_path):
    sensors = ring(64)
    raw = np.stack([recording(sensors, [(0.002 * k, 0.0)]) for k in range(4)])
    np.savez(tmp_path / "rec.npz", signals=raw, positions=sensors, fs=np.array(FS))
    done = run_cli("rec.npz", "--raw", "signals", "--sensors", "positions", "--fs", "fs", "--c", "1500",
                   "--fov", "0.03", "-n", "64", "--select", "1:4:2", "--out", "sel", "--quiet", cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stderr == ""  # --quiet: no progress bar
    images = np.load(tmp_path / "sel" / "images.npy")
    assert images.shape == (2, 64, 64)
    np.testing.assert_array_equal(np.load(tmp_path / "sel" / "axes.npz")["source_index"], [[1], [3]])
    assert sorted(p.name for p in (tmp_path / "sel").glob("*.png")) == ["image_1.png", "image_3.png"]

    # One index drops the axis, as in NumPy; .npy input with the geometry in another file.
    np.save(tmp_path / "raw.npy", raw)
    np.save(tmp_path / "sensors.npy", sensors)
    done = run_cli("raw.npy", "--sensors", "sensors.npy", "--fs", "40e6", "--c", "1500", "--fov", "0.03", "-n", "64",
                   "--select", "-1", "--no-png", "--out", "one", cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert np.load(tmp_path / "one" / "images.npy").shape == (64, 64)
    assert not list((tmp_path / "one").glob("*.png"))
    np.testing.assert_array_equal(np.load(tmp_path / "one" / "images.npy"), images[1])


def test_help_explains_every_option_with_units(tmp_path):
    done = run_cli("--help", cwd=tmp_path)
    assert done.returncode == 0
    text = " ".join(done.stdout.split())
    for option in ["--raw", "--sensors", "--sensor-unit", "--impulse", "--fs", "--c", "--power", "--f-low",
                   "--f-high", "--pixels", "--fov", "--near", "--far", "--q", "--select", "--out", "--no-png",
                   "--colormap", "--device", "--platform", "--quiet", "--info", "--envelope", "--no-envelope",
                   "--unmix", "--so2", "--no-so2", "--mask-fraction", "--format", "--layout", "--no-impulse"]:
        assert option in text, option
    for unit in ["sampling rate in hertz", "speed of sound in metres per second", "cut-off in hertz",
                 "side of the square image in metres", "distance of interest in metres",
                 "pixel centres from -fov/2 to +fov/2", "korvex-recon scan.hdf5", "PATATO"]:
        assert unit in text, unit


def write_h5(path: Path, raw, sensors=None, attrs=None) -> None:
    with h5py.File(path, "w") as h5:
        h5["raw"] = raw
        if sensors is not None:
            h5["sensors"] = sensors
        for k, v in (attrs or {}).items():
            h5.attrs[k] = v


GOOD_RAW = np.full((2, 32, 400), 100, np.uint16)
LATE_BAD = np.full((3, 32, 400), 100, np.int32)
LATE_BAD[2, 5, 300] = 70000  # only the last frame cannot be read as uint16

# (case, file contents, arguments, exit status, message)
BAD = [
    ("missing_dataset", dict(raw=GOOD_RAW), ["--fs", "4e7", "--c", "1500"], 2,
     "sensor geometry: no dataset 'sensors'"),
    ("missing_attribute", dict(raw=GOOD_RAW, sensors=ring(32)), ["--fs", "sampling_rate", "--c", "1500"], 2,
     "sampling rate: 'sampling_rate' is neither a number nor an attribute"),
    ("string_attribute", dict(raw=GOOD_RAW, sensors=ring(32), attrs={"c": "water"}), ["--fs", "4e7", "--c", "c"], 2,
     "not a single real number"),
    ("sensors_shape", dict(raw=GOOD_RAW, sensors=np.zeros((32, 4))), ["--fs", "4e7", "--c", "1500"], 2,
     "(N, 2) or (N, 3)"),
    ("sensors_nan", dict(raw=GOOD_RAW, sensors=np.full((32, 2), np.nan)), ["--fs", "4e7", "--c", "1500"], 2, "NaN"),
    ("float_raw", dict(raw=GOOD_RAW.astype(np.float32), sensors=ring(32)), ["--fs", "4e7", "--c", "1500"], 2,
     "integer samples"),
    ("select_range", dict(raw=GOOD_RAW, sensors=ring(32)), ["--fs", "4e7", "--c", "1500", "--select", "5"], 2,
     "out of range for axis 0"),
    ("select_syntax", dict(raw=GOOD_RAW, sensors=ring(32)), ["--fs", "4e7", "--c", "1500", "--select", "a"], 2,
     "cannot read 'a'"),
    ("window_before_recording", dict(raw=GOOD_RAW, sensors=ring(32, 0.005)),
     ["--fs", "4e7", "--c", "1500", "-n", "62", "--no-envelope"], 2,
     "starts before the recording's third sample"),
    ("too_few_samples", dict(raw=GOOD_RAW[:, :, :100], sensors=ring(32)), ["--fs", "4e7", "--c", "1500"], 2,
     "151 ... 2048"),
    ("value_out_of_range_late", dict(raw=LATE_BAD, sensors=ring(32)), ["--fs", "4e7", "--c", "1500"], 2,
     "raw frame [2] holds values outside 0 ... 65535"),
    ("colormap", dict(raw=GOOD_RAW, sensors=ring(32)), ["--fs", "4e7", "--c", "1500", "--colormap", "nope"], 2,
     "no colour map 'nope'"),
]


@pytest.mark.parametrize("contents, args, status, message", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_bad_input_leaves_no_output(tmp_path, contents, args, status, message):
    write_h5(tmp_path / "in.h5", **contents)
    existing = tmp_path / "kept"
    existing.mkdir()
    (existing / "images.npy").write_bytes(b"earlier run")
    for out in ("fresh", "kept"):
        done = run_cli("in.h5", "--fov", "0.02", "-n", "32", *args, "--out", out, cwd=tmp_path)
        assert done.returncode == status, done.stdout + done.stderr
        last = done.stderr.splitlines()[-1]
        assert message in last and last.startswith("korvex-recon: error: "), done.stderr
        assert "Traceback" not in done.stderr
    assert not (tmp_path / "fresh").exists()
    assert [p.name for p in existing.iterdir()] == ["images.npy"]
    assert (existing / "images.npy").read_bytes() == b"earlier run"


def test_missing_input_file_and_options(tmp_path):
    done = run_cli("none.h5", "--fs", "4e7", "--c", "1500", "--fov", "0.02", cwd=tmp_path)
    assert done.returncode == 2 and "no input file 'none.h5'" in done.stderr
    write_h5(tmp_path / "in.h5", GOOD_RAW, ring(32))
    done = run_cli("in.h5", "--fs", "4e7", "--c", "1500", cwd=tmp_path)
    assert done.returncode == 2 and "give --fov, or --near and --far" in done.stderr
    done = run_cli("in.h5", "--c", "1500", "--fov", "0.02", cwd=tmp_path)
    assert done.returncode == 2 and "--fs" in done.stderr


# -- damaged inputs ------------------------------------------------------------------------

def good_recording(frames: int = 2) -> np.ndarray:
    sensors = ring(32)
    return np.stack([recording(sensors, [(0.002 * k, 0.001)], noise=20.0, seed=k)[:, :400] for k in range(frames)])


def cut(path: Path, keep: float) -> None:
    data = path.read_bytes()
    path.write_bytes(data[: int(len(data) * keep)])


def npz_object_raw(folder: Path) -> str:
    np.savez(folder / "rec.npz", raw=np.array([1, "a"], dtype=object), sensors=ring(32))
    return "rec.npz"


def npz_object_sensors(folder: Path) -> str:
    np.savez(folder / "rec.npz", raw=good_recording(), sensors=np.array([None] * 32, dtype=object))
    return "rec.npz"


def npz_truncated(folder: Path) -> str:
    np.savez(folder / "rec.npz", raw=good_recording(), sensors=ring(32))
    cut(folder / "rec.npz", 0.5)
    return "rec.npz"


def npz_random_bytes(folder: Path) -> str:
    (folder / "rec.npz").write_bytes(np.random.default_rng(0).bytes(4000))
    return "rec.npz"


def npz_member_damaged(folder: Path) -> str:
    np.savez_compressed(folder / "rec.npz", raw=good_recording(), sensors=ring(32))
    data = bytearray((folder / "rec.npz").read_bytes())
    data[len(data) // 2: len(data) // 2 + 64] = bytes(64)  # inside the raw data's compressed stream
    (folder / "rec.npz").write_bytes(bytes(data))
    return "rec.npz"


def npy_truncated(folder: Path) -> str:
    np.save(folder / "rec.npy", good_recording())
    cut(folder / "rec.npy", 0.5)
    return "rec.npy"


def npy_is_an_archive(folder: Path) -> str:
    with open(folder / "rec.npy", "wb") as f:
        np.savez(f, raw=good_recording())
    return "rec.npy"


def h5_truncated(folder: Path) -> str:
    write_h5(folder / "rec.h5", good_recording(), ring(32))
    cut(folder / "rec.h5", 0.5)
    return "rec.h5"


def h5_damaged_chunk(folder: Path) -> str:
    """A file whose last frame's compressed chunk is overwritten: it opens, the first frames read."""
    with h5py.File(folder / "rec.h5", "w") as h5:
        h5.create_dataset("raw", data=good_recording(3), chunks=(1, 32, 400), compression="gzip")
        h5["sensors"] = ring(32)
        info = h5["raw"].id.get_chunk_info_by_coord((2, 0, 0))
    with open(folder / "rec.h5", "r+b") as f:
        f.seek(info.byte_offset + 8)
        f.write(bytes(range(256)) * 4)
    return "rec.h5"


# (case, how the file is written, message pattern)
DAMAGED = [
    ("npz_object_array", npz_object_raw, r"raw data: array 'raw' of archive rec\.npz cannot be read: .*Python objects"),
    ("npz_object_sensors", npz_object_sensors,
     r"sensor geometry: array 'sensors' of archive rec\.npz cannot be read: .*Python objects"),
    ("npz_truncated", npz_truncated, r"input: archive rec\.npz cannot be read: File is not a zip file"),
    ("npz_random_bytes", npz_random_bytes, r"input: archive rec\.npz cannot be read: it is not an archive of arrays"),
    ("npz_member_damaged", npz_member_damaged, r"raw data: array 'raw' of archive rec\.npz cannot be read: .*CRC"),
    ("npy_truncated", npy_truncated, r"raw data: 'rec\.npy' is not a \.npy array"),
    ("npy_is_an_archive", npy_is_an_archive, r"raw data: 'rec\.npy' is not a \.npy array \(it is a \.npz archive\)"),
    ("h5_truncated", h5_truncated, r"input: HDF5 file rec\.h5 cannot be read: Unable to open file"),
    ("h5_damaged_chunk", h5_damaged_chunk, r"raw frame \[2\]: HDF5 file rec\.h5 cannot be read: "),
]


@pytest.mark.parametrize("write, pattern", [d[1:] for d in DAMAGED], ids=[d[0] for d in DAMAGED])
def test_a_damaged_input_is_one_line_and_no_output(tmp_path, write, pattern):
    name = write(tmp_path)
    args = ["--sensors", "sensors.npy"] if name.endswith(".npy") else []
    np.save(tmp_path / "sensors.npy", ring(32))
    done = run_cli(name, "--fs", "4e7", "--c", "1500", "--fov", "0.02", "-n", "32", *args, "--out", "out",
                   cwd=tmp_path)
    assert done.returncode == 2, done.stdout + done.stderr
    assert "Traceback" not in done.stderr
    last = done.stderr.splitlines()[-1]
    assert last.startswith("korvex-recon: error: ") and re.search(pattern, last), done.stderr
    assert not (tmp_path / "out").exists()


# -- outputs that would replace an input ---------------------------------------------------

def input_named_like_the_output(folder: Path) -> tuple:
    (folder / "same").mkdir()
    np.save(folder / "same" / "images.npy", good_recording())
    return "same/images.npy", ["--sensors", "sensors.npy"], "same", "same/images.npy"


def output_is_a_symlink_to_the_input(folder: Path) -> tuple:
    np.save(folder / "rec.npy", good_recording())
    (folder / "out").mkdir()
    (folder / "out" / "images.npy").symlink_to(folder / "rec.npy")
    return "rec.npy", ["--sensors", "sensors.npy"], "out", "rec.npy"


def output_is_a_hard_link_of_the_input(folder: Path) -> tuple:
    np.save(folder / "rec.npy", good_recording())
    (folder / "out").mkdir()
    os.link(folder / "rec.npy", folder / "out" / "images.npy")
    return "rec.npy", ["--sensors", "sensors.npy"], "out", "rec.npy"


def input_is_a_symlink_into_the_output(folder: Path) -> tuple:
    (folder / "out").mkdir()
    np.save(folder / "out" / "images.npy", good_recording())
    (folder / "link.npy").symlink_to(folder / "out" / "images.npy")
    return "link.npy", ["--sensors", "sensors.npy"], "out", "out/images.npy"


def output_folder_reached_through_a_symlink(folder: Path) -> tuple:
    (folder / "real").mkdir()
    np.save(folder / "real" / "images.npy", good_recording())
    (folder / "alias").symlink_to(folder / "real")
    return "real/images.npy", ["--sensors", "sensors.npy"], "alias", "real/images.npy"


def sensors_named_like_the_output(folder: Path) -> tuple:
    np.save(folder / "rec.npy", good_recording())
    (folder / "out").mkdir()
    np.save(folder / "out" / "images.npy", ring(32))
    return "rec.npy", ["--sensors", "out/images.npy"], "out", "out/images.npy"


def hdf5_named_like_a_figure(folder: Path) -> tuple:
    (folder / "out").mkdir()
    write_h5(folder / "out" / "image_1.png", good_recording(), ring(32))
    return "out/image_1.png", [], "out", "out/image_1.png"


# (case, how the input and output are laid out)
REPLACING = [
    ("input_named_like_the_output", input_named_like_the_output),
    ("output_is_a_symlink_to_the_input", output_is_a_symlink_to_the_input),
    ("output_is_a_hard_link_of_the_input", output_is_a_hard_link_of_the_input),
    ("input_is_a_symlink_into_the_output", input_is_a_symlink_into_the_output),
    ("output_folder_reached_through_a_symlink", output_folder_reached_through_a_symlink),
    ("sensors_named_like_the_output", sensors_named_like_the_output),
    ("hdf5_named_like_a_figure", hdf5_named_like_a_figure),
]


@pytest.mark.parametrize("layout", [r[1] for r in REPLACING], ids=[r[0] for r in REPLACING])
def test_an_output_that_would_replace_an_input_is_refused(tmp_path, layout):
    np.save(tmp_path / "sensors.npy", ring(32))
    name, args, out, victim = layout(tmp_path)
    before = {p: p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()}
    listing = sorted(str(p) for p in tmp_path.rglob("*"))
    done = run_cli(name, "--fs", "4e7", "--c", "1500", "--fov", "0.02", "-n", "32", *args, "--out", out,
                   cwd=tmp_path)
    assert done.returncode == 2, done.stdout + done.stderr
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("korvex-recon: error: --out "), done.stderr
    assert "would replace the input" in lines[0]
    assert {p: p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()} == before
    assert sorted(str(p) for p in tmp_path.rglob("*")) == listing
    assert (tmp_path / victim).is_file()


# -- a full disk ---------------------------------------------------------------------------

# Each injection makes one step of the writing fail as a full disk does (ENOSPC), in a run of the
# command with that step replaced.
INJECT = {
    "reservation": "of.os.posix_fallocate = lambda *a: fail()",
    "third_image": """
real_write = of.write_fully
calls = []
def write_fully(fd, data):
    calls.append(1)
    if len(calls) == 4:  # the header, then two images
        fail()
    real_write(fd, data)
of.write_fully = write_fully""",
    "axes": """
real_write = of.write_fully
def write_fully(fd, data):
    if bytes(data[:2]) == b"PK":
        fail()
    real_write(fd, data)
of.write_fully = write_fully""",
    "figure": """
real_write = of.write_fully
def write_fully(fd, data):
    if bytes(data[:4]) == b"\\x89PNG":
        fail()
    real_write(fd, data)
of.write_fully = write_fully""",
    "flush_at_the_end": "of._finish = lambda fd: fail()",
}

FULL_DISK_RUN = """
import errno, os, sys
import korvexctcl.output_files as of
def fail():
    raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
{inject}
from korvexctcl.cli import main
sys.exit(main(sys.argv[1:]))
"""


def assert_full_disk_leaves_nothing(done, folder: Path, kept: Path, name: str) -> None:
    assert done.returncode == 1, (done.returncode, done.stdout + done.stderr)
    last = done.stderr.splitlines()[-1]
    assert last.startswith("korvex-recon: error: ") and "Traceback" not in done.stderr, done.stderr
    assert os.strerror(errno.ENOSPC).lower() in last.lower() and name in last, last
    assert not (folder / "fresh").exists()
    assert sorted(p.name for p in kept.iterdir()) == ["images.npy"]  # no partial file
    assert (kept / "images.npy").read_bytes() == b"earlier run"


@pytest.mark.parametrize("step", sorted(INJECT))
def test_a_full_disk_ends_with_a_message_and_leaves_no_file(tmp_path, step):
    np.save(tmp_path / "rec.npy", good_recording(4))
    np.save(tmp_path / "sensors.npy", ring(32))
    kept = tmp_path / "kept"
    kept.mkdir()
    (kept / "images.npy").write_bytes(b"earlier run")
    for out in ("fresh", "kept"):
        done = subprocess.run(
            [sys.executable, "-c", FULL_DISK_RUN.format(inject=INJECT[step]), "rec.npy", "--sensors", "sensors.npy",
             "--fs", "4e7", "--c", "1500", "--fov", "0.02", "-n", "32", "--quiet", "--out", out],
            cwd=tmp_path, capture_output=True, text=True, timeout=300, env=dict(os.environ))
        name = {"axes": "axes.npz", "figure": ".png", "flush_at_the_end": "axes.npz"}.get(step, "images.npy")
        assert_full_disk_leaves_nothing(done, tmp_path, kept, name)


@pytest.fixture
def small_disk(tmp_path):
    """A 200 KiB file system (tmpfs), when this process may mount one."""
    mount = tmp_path / "small"
    mount.mkdir()
    if os.geteuid() != 0:
        pytest.skip("mounting a small file system needs root")
    made = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=200k", "tmpfs", str(mount)], capture_output=True)
    if made.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {made.stderr.decode(errors='replace').strip()}")
    try:
        yield mount
    finally:
        # A process killed inside it (as by a fault on a full disk) may hold it for a moment.
        for _ in range(20):
            if subprocess.run(["umount", str(mount)], capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        else:
            subprocess.run(["umount", "--lazy", str(mount)], check=True)


# (case, frames, image side, PNG figures): the stack alone too large, or only with the figures
SMALL_DISK = [("stack_too_large", 4, 128, False, "images.npy"), ("figures_too_large", 4, 64, True, ".png")]


@pytest.mark.parametrize("frames, n, png, name", [c[1:] for c in SMALL_DISK], ids=[c[0] for c in SMALL_DISK])
def test_a_real_full_disk(tmp_path, small_disk, frames, n, png, name):
    np.save(tmp_path / "rec.npy", np.ascontiguousarray(good_recording(frames)))
    np.save(tmp_path / "sensors.npy", ring(32))
    assert frames * n * n * 4 > 200 * 1024 or png
    kept = small_disk / "kept"
    kept.mkdir()
    (kept / "images.npy").write_bytes(b"earlier run")
    for out in ("fresh", "kept"):
        done = run_cli(str(tmp_path / "rec.npy"), "--sensors", str(tmp_path / "sensors.npy"), "--fs", "4e7",
                       "--c", "1500", "--fov", "0.02", "-n", str(n), "--quiet", "--colormap", "viridis",
                       *([] if png else ["--no-png"]), "--out", out, cwd=small_disk)
        assert_full_disk_leaves_nothing(done, small_disk, kept, name)
