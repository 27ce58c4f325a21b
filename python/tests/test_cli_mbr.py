"""korvex-recon --method mbr on small phantom scans of the demo's layout: model-based images of
the spheres on the centred grid, a line per batch of eight, the energy correction and sO2 as for
back-projection; a ring that is not in mirror pairs is refused in one line before anything is
written."""
from __future__ import annotations

import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import korvexctcl
from korvexctcl.results import read_results
from conftest import REPOSITORY
from phantom import inside, truth

CHANNELS, N, FRAMES = 64, 49, 5  # 5 frames x 2 wavelengths: two batches, the second padded


def run_cli(*args: str, cwd: Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "korvexctcl", *args], cwd=cwd, capture_output=True, text=True,
                          timeout=300, env=dict(os.environ))


def phantom_scan(path: Path, sensors=None, frames=FRAMES) -> Path:
    """The demo's phantom scan (its script's own simulation) on the ring `sensors` (default: the
    script's ring of CHANNELS)."""
    spec = importlib.util.spec_from_file_location("phantom_scan_writer", REPOSITORY / "scripts" / "phantom_scan.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    if sensors is not None:
        module.ring = lambda channels, radius=module.RADIUS: sensors
    module.write(path, channels=CHANNELS, frames=frames)
    return path


def mirror_ring(shift=0):
    """The mirror ring of CHANNELS at the scan's radius, its channels starting `shift` sensors on."""
    angles = np.roll(korvexctcl.mirror_ring_angles(CHANNELS), shift)
    return 0.04 * np.stack([np.cos(angles), np.sin(angles), np.zeros(CHANNELS)], axis=1)


def ring_from_zero_degrees():
    """A ring with sensors on the x axis (at 2 pi i / N): the two on the y axis have no mirror image."""
    angles = 2 * np.pi * np.arange(CHANNELS) / CHANNELS
    return 0.04 * np.stack([np.cos(angles), np.sin(angles), np.zeros(CHANNELS)], axis=1)


@pytest.fixture(scope="module")
def scan(tmp_path_factory) -> Path:
    # Channel 0 at 90 + 2.8 degrees: the model's projections are the channels in another order.
    return phantom_scan(tmp_path_factory.mktemp("mirror") / "ring.hdf5", mirror_ring(shift=CHANNELS // 4 + 3))


def phantom_error(image, x, y, t, w):
    """|| s image - p0 || / || p0 || at the best scale s, p0 the spheres' absorption at
    wavelength w (the images are divided by the energy correction)."""
    from korvexctcl import absorbers

    mu = absorbers.absorption(("Hb", "HbO2"), (750.0, 850.0)) @ np.stack([(1 - t["so2"]) * t["thb"], t["so2"] * t["thb"]])
    p0 = np.zeros_like(image, dtype=np.float64)
    for (cx, cy, _), radius, value in zip(t["centres"], t["radii"], mu[w]):
        p0[inside(x, y, (cx, cy), radius)] = value
    scale = (image * p0).sum() / (image * image).sum()
    return np.linalg.norm(scale * image - p0) / np.linalg.norm(p0)


# (case, options, largest phantom error of frame 0's images (measured at both wavelengths:
# damped 0.59, 0.63; non-negative 0.61, 0.65; undamped at 10 iterations 0.57, 0.61), non-negative)
RUNS = [
    ("damped", [], 0.70, False),
    ("non_negative", ["--non-negative"], 0.72, True),
    ("undamped_10_iterations", ["--damping", "0", "--iterations", "10"], 0.70, False),
]


@pytest.mark.parametrize("options, largest, positive", [r[1:] for r in RUNS], ids=[r[0] for r in RUNS])
def test_model_based_images_of_the_phantom(scan, tmp_path, options, largest, positive):
    done = run_cli(str(scan), "--method", "mbr", "-n", str(N), "--no-png", "--out", "r.h5", *options, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    batches = [line for line in done.stderr.splitlines() if line.startswith("mbr batch ")]
    assert len(batches) == 2 and batches[1].startswith("mbr batch 2/2: images 9-10 of 10"), done.stderr
    assert f"at {N} x {N} pixels (model-based" in done.stdout
    r = read_results(tmp_path / "r.h5")
    t = truth(scan)
    assert r["images"].shape == (FRAMES, 2, N, N) and np.isfinite(r["images"]).all()
    np.testing.assert_allclose([r["x"][0], r["x"][-1], r["y"][0]], [-0.0125, 0.0125, 0.0125], atol=1e-12)
    p = r["parameters"]
    assert p["method"] == "mbr" and p["solver"] == ("non_negative" if positive else "damped")
    assert len(p["lsqr_iterations"]) == 2 * FRAMES
    for w in range(2):
        assert phantom_error(r["images"][0, w], r["x"], r["y"], t, w) <= largest
    if positive:
        assert r["images"].min() >= 0.0
    # The same phantom in every frame, each image divided by its own pulse energy (which differ
    # by up to 30 %): the mean over the largest sphere the same to 5 %.
    largest_sphere = inside(r["x"], r["y"], t["centres"][2][:2], t["radii"][2])
    level = r["images"][:, :, largest_sphere].mean(axis=2)
    np.testing.assert_allclose(level, np.broadcast_to(level[:1], level.shape), rtol=0.05)
    # sO2: the median inside each sphere within 0.05 of the truth (measured: 0.025 at most).
    for (cx, cy, _), radius, expected in zip(t["centres"], t["radii"], t["so2"]):
        values = r["so2"][0][inside(r["x"], r["y"], (cx, cy), radius)]
        assert abs(np.nanmedian(values) - expected) < 0.05, (cx, cy, np.nanmedian(values), expected)


def test_quiet_and_info(scan, tmp_path):
    done = run_cli(str(scan), "--method", "mbr", "-n", str(N), "--no-png", "--quiet", "--select", "0,0",
                   "--out", "one/", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert "mbr batch" not in done.stderr and np.load(tmp_path / "one" / "images.npy").shape == (N, N)
    info = run_cli("--info", str(scan), "--method", "mbr", "--non-negative", cwd=tmp_path)
    assert info.returncode == 0 and "model-based (non-negative, damping 0.05 x the model's norm" in info.stdout


# (case, the scan's ring, or "mirror" for the module's scan, options, what the message says)
REFUSED = [
    ("ring_from_zero_degrees", ring_from_zero_degrees(), ["--method", "mbr"], "are not at the angles"),
    ("ring_off_the_origin", mirror_ring() + [0.002, 0.0, 0.0], ["--method", "mbr"], "one circle about the origin"),
    ("damping_without_mbr", "mirror", ["--damping", "1e-12"], "need --method mbr"),
    ("negative_damping", "mirror", ["--method", "mbr", "--damping", "-1"], "--damping must be"),
]


@pytest.mark.parametrize("sensors, options, message", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_refused_in_one_line(scan, tmp_path, sensors, options, message):
    path = scan if isinstance(sensors, str) else phantom_scan(tmp_path / "other.hdf5", sensors, frames=1)
    done = run_cli(str(path), "-n", str(N), *options, cwd=tmp_path)
    assert done.returncode == 2, done.stdout + done.stderr
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("korvex-recon: error: ") and message in lines[0], lines
    assert sorted(p.name for p in tmp_path.iterdir()) == ([] if path == scan else ["other.hdf5"])
