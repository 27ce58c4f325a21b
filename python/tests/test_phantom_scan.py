"""The command on the demo's phantom scan, with no option: a results file and figures in the
current folder, the five spheres found in the envelope images where the simulation put them,
and each sphere's sO2 within 0.05 of its true value; parameters kept; options win over the
file; an interrupted or failed run leaves nothing under the final name."""
from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import h5py
import numpy as np
import pytest
from scipy import ndimage

from korvexctcl.results import read_results, sha256_of
from korvexctcl.scan import open_scan
from phantom import inside, truth, write_phantom


def run_cli(*args: str, cwd: Path, code: str = "") -> subprocess.CompletedProcess:
    command = [sys.executable, "-m", "korvexctcl", *args] if not code else [sys.executable, "-c", code, *args]
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=300, env=dict(os.environ))


@pytest.fixture(scope="module")
def phantom(tmp_path_factory) -> Path:
    """The full 256-element phantom scan of the demo, one frame of two wavelengths."""
    return write_phantom(tmp_path_factory.mktemp("phantom") / "phantom_scan.hdf5", frames=1)


@pytest.fixture(scope="module")
def default_run(phantom, tmp_path_factory):
    work = tmp_path_factory.mktemp("run")
    done = run_cli(str(phantom), "--quiet", cwd=work)
    assert done.returncode == 0, done.stdout + done.stderr
    return work, done


def blobs(envelope: np.ndarray, x: np.ndarray, y: np.ndarray, fraction: float = 0.1):
    """(centre x, centre y, area in pixels) of every blob of the envelope above `fraction` of its
    peak (a sphere's envelope is concentric rings: closed and filled into one blob), at least 50
    pixels large."""
    solid = ndimage.binary_fill_holes(ndimage.binary_closing(envelope >= fraction * envelope.max(), iterations=3))
    labels, count = ndimage.label(solid)
    found = []
    for k in range(1, count + 1):
        area = int((labels == k).sum())
        if area >= 50:
            row, col = ndimage.center_of_mass(envelope, labels, k)
            found.append((np.interp(col, np.arange(x.size), x), np.interp(row, np.arange(y.size), y), area))
    return found


def test_no_option_gives_results_and_figures_with_the_spheres_and_their_so2(phantom, default_run):
    work, done = default_run
    assert sorted(p.name for p in work.iterdir()) == ["phantom_scan_results.h5", "phantom_scan_results_figures"]
    assert sorted(p.name for p in (work / "phantom_scan_results_figures").iterdir()) == [
        "image_0_0.png", "image_0_1.png", "so2_0.png", "thb_0.png"]
    assert "333 x 333 pixels (envelope" in done.stdout and "x and y from -12.500 to 12.500 mm" in done.stdout

    r = read_results(work / "phantom_scan_results.h5")
    t = truth(phantom)
    assert r["images"].shape == (1, 2, 333, 333) and r["so2"].shape == (1, 333, 333)
    assert r["chromophores"] == ["Hb", "HbO2"]
    np.testing.assert_allclose([r["x"][0], r["x"][-1], r["y"][0]], [-0.0125, 0.0125, 0.0125], atol=1e-12)
    pitch = r["x"][1] - r["x"][0]
    # The spheres: one blob each at every wavelength, centred within half a pixel.
    for w in range(2):
        found = blobs(r["images"][0, w], r["x"], r["y"])
        assert len(found) == len(t["radii"]), found
        for (cx, cy, _), radius in zip(t["centres"], t["radii"]):
            nearest = min(found, key=lambda b: np.hypot(b[0] - cx, b[1] - cy))
            assert np.hypot(nearest[0] - cx, nearest[1] - cy) < 0.5 * pitch, (cx, cy, nearest)
    # sO2 inside each sphere: the median over its unmasked pixels, within 0.05 of the truth.
    so2 = r["so2"][0]
    for (cx, cy, _), radius, expected in zip(t["centres"], t["radii"], t["so2"]):
        region = inside(r["x"], r["y"], (cx, cy), radius)
        assert np.isfinite(so2[region]).mean() > 0.5  # most of a sphere has signal
        assert abs(np.nanmedian(so2[region]) - expected) < 0.05, (cx, cy, expected)
    assert np.isnan(so2[:20, :20]).all()  # the corner has no signal: masked

    p = r["parameters"]
    assert p["input_file"] == str(phantom) and p["input_sha256"] == sha256_of(phantom)
    for key, value in {"fs": 40e6, "c": 1500.0, "n": 333, "f_low": 1e6, "f_high": 8e6, "envelope": True,
                       "impulse": "dataset irf", "energy_correction": "dataset OverallCorrectionFactor"}.items():
        assert p[key] == value, key
    assert p["field_of_view"] == pytest.approx(0.025) and "library_version" in p
    np.testing.assert_array_equal(p["wavelengths"], [750.0, 850.0])


def test_without_the_energy_correction_the_so2_is_wrong(phantom, tmp_path):
    """The phantom's pulse energies differ per image: dividing by 1 instead moves the sO2 off
    (the correction is applied, and the test above would catch its loss)."""
    done = run_cli(str(phantom), "--power", "1", "--no-png", "--quiet", "--out", "flat.h5", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    r = read_results(tmp_path / "flat.h5")
    t = truth(phantom)
    errors = [abs(np.nanmedian(r["so2"][0][inside(r["x"], r["y"], c, rad)]) - s)
              for c, rad, s in zip(t["centres"], t["radii"], t["so2"])]
    assert max(errors) > 0.05
    assert r["parameters"]["energy_correction"] == "given"


def test_info_says_what_will_be_used(phantom, tmp_path):
    done = run_cli("--info", str(phantom), cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    for line in ["format: PATATO HDF5", "2 wavelengths", "wavelengths: 750, 850 nm", "impulse response: 2030 samples",
                 "field of view: 25 mm (default", "pixels: 333 x 333 (default", "band: 1 ... 8 MHz (default)",
                 "unmix Hb, HbO2 -> sO2, THb", "output: phantom_scan_results.h5", "pixel centres -12.500 ... 12.500 mm"]:
        assert line in done.stdout, line
    assert list(tmp_path.iterdir()) == []  # nothing written


def test_options_win_over_the_file_and_the_toolkit_layout(phantom, tmp_path):
    done = run_cli(str(phantom), "--fov", "0.02", "-n", "101", "--c", "1480", "--no-envelope", "--layout", "patato",
                   "--no-png", "--quiet", "--out", "recon.h5", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    with open_scan(tmp_path / "recon.h5") as back:
        attrs = back.results["recons/korvex/0"].attrs
        assert back.results["recons/korvex/0"].shape == (1, 2, 1, 101, 101)
        assert back.results["so2/korvex/0"].shape == (1, 1, 1, 101, 101)
        assert attrs["RECONSTRUCTION_NX"] == 101 and attrs["RECONSTRUCTION_FIELD_OF_VIEW_X"] == pytest.approx(0.02)
        assert attrs["speedofsound"] == 1480.0 and attrs["HILBERT_TRANSFORM"] == False  # noqa: E712
        assert attrs["input_sha256"] == sha256_of(phantom)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["recon.h5"]


def test_npy_output_on_request(phantom, tmp_path):
    done = run_cli(str(phantom), "--out", "folder/", "--no-png", "--quiet", "-n", "65", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    names = sorted(p.name for p in (tmp_path / "folder").iterdir())
    assert names == ["axes.npz", "images.npy", "so2.npy", "thb.npy", "unmixed.npy"]
    assert np.load(tmp_path / "folder" / "so2.npy").shape == (1, 65, 65)


# A failure injected in the middle of writing the results file (after its first image), and an
# interruption in the middle of the reconstruction (at the second image).
FAILURES = {
    "write_fails_mid_file": ("""
import errno, os, sys, h5py
real = h5py.Dataset.__setitem__
count = []
def failing(self, key, value):
    count.append(1)
    if len(count) == 2:
        raise OSError(errno.EIO, os.strerror(errno.EIO))
    real(self, key, value)
h5py.Dataset.__setitem__ = failing
from korvexctcl.cli import main
sys.exit(main(sys.argv[1:]))
""", 1, os.strerror(5)),
    "interrupted_mid_run": ("""
import sys
import korvexctcl.imaging as imaging
real = imaging.ImageMaker.__call__
count = []
def interrupted(self, *a, **k):
    count.append(1)
    if len(count) == 2:
        raise KeyboardInterrupt
    return real(self, *a, **k)
imaging.ImageMaker.__call__ = interrupted
from korvexctcl.cli import main
sys.exit(main(sys.argv[1:]))
""", 130, "interrupted"),
}


@pytest.mark.parametrize("case", sorted(FAILURES))
def test_a_failed_run_leaves_nothing_under_the_final_name(phantom, tmp_path, case):
    code, status, message = FAILURES[case]
    earlier = tmp_path / "kept.h5"
    earlier.write_bytes(b"earlier run")
    for out in ("fresh.h5", "kept.h5"):
        done = run_cli(str(phantom), "--quiet", "--out", out, cwd=tmp_path, code=code)
        assert done.returncode == status, done.stdout + done.stderr
        last = done.stderr.splitlines()[-1]
        assert last.startswith("korvex-recon: error: ") and message in last, done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.h5"]  # no temporary file, no figures
    assert earlier.read_bytes() == b"earlier run"


def test_the_input_is_never_replaced(phantom, tmp_path):
    link = tmp_path / "alias.h5"
    link.symlink_to(phantom)
    before = sha256_of(phantom)
    for out in (str(phantom), str(link)):
        done = run_cli(str(phantom), "--quiet", "--no-png", "--out", out, cwd=tmp_path)
        assert done.returncode == 2 and "would replace the input" in done.stderr, done.stderr
    # The default name in the input's own folder is another file: allowed, the input stays.
    done = run_cli(str(phantom), "--quiet", "--no-png", cwd=phantom.parent)
    assert done.returncode == 0, done.stderr
    os.unlink(phantom.parent / "phantom_scan_results.h5")
    assert sha256_of(phantom) == before
    with h5py.File(phantom, "r") as f:
        assert "recons" not in f
