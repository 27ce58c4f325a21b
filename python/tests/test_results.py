"""Results files: both layouts round-trip through their readers (the toolkit's through
open_scan), parameters are kept, the file appears only when complete, inputs are never
written, and phantom recordings read back exactly."""
from __future__ import annotations

import hashlib
import os

import h5py
import numpy as np
import pytest

from korvexctcl import results
from korvexctcl.geometry import pixel_axes
from korvexctcl.scan import open_scan

N = 11


def stack(frames=2, wavelengths=3, seed=0):
    rng = np.random.default_rng(seed)
    images = rng.normal(size=(frames, wavelengths, N, N)).astype(np.float32)
    unmixed = rng.normal(size=(frames, 2, N, N))
    so2 = rng.uniform(0, 1, (frames, N, N))
    so2[0, 0, 0] = np.nan
    thb = rng.uniform(0, 1, (frames, N, N))
    x, y = pixel_axes(N, 0.01 / (N - 1))
    return images, unmixed, so2, thb, x, y


PARAMETERS = {"fs": 4e7, "c": 1500.0, "field_of_view": 0.01, "n": N, "f_low": 1e5, "f_high": 8e6,
              "impulse": "dataset irf", "envelope": "hilbert", "library_version": "0.1.0",
              "wavelengths": [700.0, 800.0, 850.0], "input_file": "scan.hdf5", "input_sha256": "ab" * 32,
              "note": None}


def test_the_korvex_layout_round_trips(tmp_path):
    images, unmixed, so2, thb, x, y = stack()
    path = results.write_results(tmp_path / "out.h5", images, x, y, PARAMETERS, unmixed, so2, thb,
                                 chromophores=("Hb", "HbO2"))
    back = results.read_results(path)
    np.testing.assert_array_equal(back["images"], images)
    np.testing.assert_array_equal(back["x"], x)
    np.testing.assert_array_equal(back["y"], y)
    np.testing.assert_array_equal(back["unmixed"], unmixed.astype(np.float32))
    np.testing.assert_array_equal(back["so2"], so2.astype(np.float32))   # NaN where masked
    np.testing.assert_array_equal(back["thb"], thb.astype(np.float32))
    assert back["chromophores"] == ["Hb", "HbO2"]
    p = back["parameters"]
    for key, value in PARAMETERS.items():
        expected = "none" if value is None else value
        if isinstance(value, list):
            np.testing.assert_array_equal(p[key], value)
        else:
            assert p[key] == expected, key
    assert p["layout"] == "korvex" and p["korvexctcl_version"]
    with h5py.File(path, "r") as f:
        assert f["images"].chunks == (1, 1, N, N) and f["images"].dtype == np.float32
    assert sorted(os.listdir(tmp_path)) == ["out.h5"]


def test_the_toolkit_layout_opens_with_open_scan(tmp_path):
    images, unmixed, so2, thb, x, y = stack()
    path = results.write_results(tmp_path / "toolkit.hdf5", images, x, y, PARAMETERS, unmixed, so2, thb,
                                 layout="patato", chromophores=("Hb", "HbO2"), algorithm="korvex_bp")
    with open_scan(path) as s:
        assert s.format == "patato" and s.raw is None and s.c == 1500.0 and s.fs == 4e7
        assert sorted(s.results) == ["recons/korvex_bp/0", "so2/korvex_bp/0", "thb/korvex_bp/0",
                                     "unmixed/korvex_bp/0"]
        recon = s.results["recons/korvex_bp/0"]
        assert recon.shape == (2, 3, 1, N, N)
        a = recon.attrs
        assert a["RECONSTRUCTION_FIELD_OF_VIEW_X"] == 0.01 and a["RECONSTRUCTION_NX"] == N
        assert a["FILTER_HIGH_PASS"] == 1e5 and a["FILTER_LOW_PASS"] == 8e6
        assert a["HILBERT_TRANSFORM"] is True and a["speedofsound"] == 1500.0
        np.testing.assert_array_equal(a["wavelengths"], PARAMETERS["wavelengths"])
        np.testing.assert_array_equal(a["x"], x)
        np.testing.assert_array_equal(s.read_result("recons/korvex_bp/0")[:, :, 0], images)
        np.testing.assert_array_equal(s.read_result("unmixed/korvex_bp/0")[:, :, 0], unmixed.astype(np.float32))
        assert s.results["unmixed/korvex_bp/0"].attrs["chromophores"] == ["Hb", "HbO2"]
        np.testing.assert_array_equal(s.read_result("so2/korvex_bp/0")[:, 0, 0], so2.astype(np.float32))
        np.testing.assert_array_equal(s.read_result("thb/korvex_bp/0")[:, 0, 0], thb.astype(np.float32))
        with pytest.raises(Exception, match="no raw data"):
            s.frame(0)


@pytest.mark.parametrize("layout", results.LAYOUTS)
def test_an_interrupted_write_leaves_nothing_and_keeps_the_previous_file(tmp_path, monkeypatch, layout):
    images, unmixed, so2, thb, x, y = stack()
    final = tmp_path / "out.h5"
    # Fails after the image stack was written, while the maps are being written.
    original = results._stack
    calls = []

    def failing(f, name, data):
        calls.append(name)
        if len(calls) == 2:
            raise KeyboardInterrupt
        return original(f, name, data)

    monkeypatch.setattr(results, "_stack", failing)
    with pytest.raises(KeyboardInterrupt):
        results.write_results(final, images, x, y, PARAMETERS, unmixed, chromophores=("Hb", "HbO2"), layout=layout)
    assert os.listdir(tmp_path) == []
    # A complete earlier file is left as it was.
    monkeypatch.setattr(results, "_stack", original)
    results.write_results(final, images, x, y, PARAMETERS, layout=layout)
    before = final.read_bytes()
    calls.clear()
    monkeypatch.setattr(results, "_stack", failing)
    with pytest.raises(KeyboardInterrupt):
        results.write_results(final, images, x, y, PARAMETERS, unmixed, chromophores=("Hb", "HbO2"), layout=layout)
    assert os.listdir(tmp_path) == ["out.h5"] and final.read_bytes() == before


def test_the_input_is_never_the_output(tmp_path):
    images, *_, x, y = stack()
    source = tmp_path / "scan.hdf5"
    source.write_bytes(b"recording")
    with pytest.raises(ValueError, match="never written"):
        results.write_results(source, images, x, y, {**PARAMETERS, "input_file": str(source)})
    assert source.read_bytes() == b"recording"


@pytest.mark.parametrize("size", [0, 1, 1 << 20, (1 << 20) + 7])
def test_sha256_of(tmp_path, size):
    data = np.random.default_rng(size).integers(0, 256, size, dtype=np.uint8).tobytes()
    path = tmp_path / "blob"
    path.write_bytes(data)
    assert results.sha256_of(path) == hashlib.sha256(data).hexdigest()


@pytest.mark.parametrize("call, message", [
    (lambda im, x, y: results.write_results("o.h5", im[..., :5], x, y, PARAMETERS), r"\(\.\.\., n, n\)"),
    (lambda im, x, y: results.write_results("o.h5", im, x[:5], y, PARAMETERS), "11 coordinates"),
    (lambda im, x, y: results.write_results("o.h5", im, x, y, PARAMETERS, unmixed=im[:, :2]), "name them"),
    (lambda im, x, y: results.write_results("o.h5", im, x, y, PARAMETERS, layout="csv"), "layout"),
    (lambda im, x, y: results.write_results("o.h5", im, x, y, PARAMETERS, so2=im[0, 0, :5]), "so2"),
])
def test_refusals(tmp_path, monkeypatch, call, message):
    monkeypatch.chdir(tmp_path)
    images, *_, x, y = stack()
    with pytest.raises(ValueError, match=message):
        call(images, x, y)
    assert os.listdir(tmp_path) == []


def test_a_phantom_scan_reads_back_exactly(tmp_path):
    rng = np.random.default_rng(5)
    raw = rng.integers(0, 65536, (2, 3, 32, 50), dtype=np.uint16)
    angle = np.linspace(0, 1.5 * np.pi, 32)
    sensors = 0.04 * np.stack([np.cos(angle), np.sin(angle)], axis=1)
    irf = rng.normal(size=50)
    correction = rng.uniform(0.9, 1.1, (2, 3))
    stamps = rng.uniform(size=(2, 3))
    path = results.write_phantom_scan(tmp_path / "phantom.hdf5", raw, 4e7, 1520.0, sensors, irf, [700, 800, 900],
                                      correction, records={"timestamp": stamps})
    assert sorted(os.listdir(tmp_path)) == ["phantom.hdf5"]
    with open_scan(path) as s:
        assert s.format == "patato" and (s.fs, s.c) == (4e7, 1520.0)
        assert s.raw.attrs["fs"] == 4e7 and s.raw.attrs["speedofsound"] == 1520.0
        np.testing.assert_array_equal(s.sensors[:, :2], sensors)
        np.testing.assert_array_equal(s.sensors[:, 2], 0.0)
        np.testing.assert_array_equal(s.impulse, irf)
        np.testing.assert_array_equal(s.wavelengths, [700, 800, 900])
        np.testing.assert_array_equal(s.correction, correction)
        np.testing.assert_array_equal(s.records["timestamp"], stamps)
        for index, frame in s:
            np.testing.assert_array_equal(frame, raw[index])
