"""Opening scans: the toolkit's HDF5 layout as such files hold it (written here with h5py
directly), IPASC through pacfish, generic files, overrides, the geometry and the default
image that follow from it, and what --info prints."""
from __future__ import annotations

import math
import os
import sys

import h5py
import numpy as np
import pytest

from korvexctcl import scan as scanmod
from korvexctcl.scan import ScanError, open_scan

FS, C = 4e7, 1504.0


def arc(count, radius, degrees, centre=(0.0, 0.0), z=0.0):
    """`count` element centres spread over `degrees` of a circle (each covering its pitch)."""
    pitch = math.radians(degrees) / count
    a = -math.radians(degrees) / 2 + pitch * (np.arange(count) + 0.5)
    return np.stack([centre[0] + radius * np.cos(a), centre[1] + radius * np.sin(a), np.full(count, z)], axis=1)


def replace_into(path, write):
    """Writes a fixture file under a temporary name and renames it into place."""
    temporary = str(path) + ".part"
    write(temporary)
    os.replace(temporary, path)
    return path


def toolkit_file(path, frames=2, wavelengths=(700.0, 800.0, 850.0), channels=256, samples=64,
                 fs_on_root=True, results=True):
    rng = np.random.default_rng(3)
    raw = rng.integers(0, 65536, (frames, len(wavelengths), channels, samples), dtype=np.uint16)
    irf = np.exp(-0.5 * ((np.arange(samples) - samples // 2 - 1) / 2.0) ** 2)
    per_image = {name: rng.normal(size=(frames, len(wavelengths))) for name in scanmod.PER_IMAGE_RECORDS}
    correction = rng.uniform(0.8, 1.2, (frames, len(wavelengths)))
    recon = rng.normal(size=(frames, len(wavelengths), 1, 9, 9)).astype(np.float32)

    def write(name):
        with h5py.File(name, "w") as f:
            if fs_on_root:
                f.attrs["fs"], f.attrs["speedofsound"] = FS, C
            d = f.create_dataset("raw_data", data=raw, chunks=(1, 1, channels, samples))
            d.attrs["fs"], d.attrs["speedofsound"] = FS, C
            f["GEOMETRY"] = arc(channels, 0.0405, 270.0)
            f["irf"] = irf
            f["wavelengths"] = np.asarray(wavelengths)
            f["OverallCorrectionFactor"] = correction
            for k, v in per_image.items():
                f[k] = v
            if results:
                r = f.create_dataset("recons/Backprojection/0", data=recon)
                r.attrs.update({"RECONSTRUCTION_FIELD_OF_VIEW_X": 0.025, "RECONSTRUCTION_NX": 9,
                                "HILBERT_TRANSFORM": True, "speedofsound": C,
                                "wavelengths": np.asarray(wavelengths)})
                f["so2/Backprojection/0"] = recon[:, :1]
    replace_into(path, write)
    return dict(raw=raw, irf=irf, records=per_image, correction=correction, recon=recon,
                wavelengths=np.asarray(wavelengths))


@pytest.fixture
def toolkit(tmp_path):
    path = tmp_path / "scan.hdf5"
    content = toolkit_file(path)
    os.chmod(path, 0o444)  # an input is never opened for writing
    return path, content


def test_the_toolkit_layout_is_read_lazily_and_completely(toolkit):
    path, content = toolkit
    with open_scan(path) as s:
        assert s.format == "patato" and s._file.mode == "r"
        assert isinstance(s.raw, h5py.Dataset)  # nothing read yet
        assert s.shape == (2, 3, 256, 64) and s.lead == (2, 3) and len(s) == 6
        assert (s.fs, s.c) == (FS, C)
        np.testing.assert_array_equal(s.sensors, arc(256, 0.0405, 270.0))
        np.testing.assert_array_equal(s.impulse, content["irf"])
        np.testing.assert_array_equal(s.wavelengths, content["wavelengths"])
        np.testing.assert_array_equal(s.correction, content["correction"])
        assert sorted(s.records) == sorted(scanmod.PER_IMAGE_RECORDS)
        for name, value in content["records"].items():
            np.testing.assert_array_equal(s.records[name], value)
        seen = list(s)
        assert [index for index, _ in seen] == [(f, w) for f in range(2) for w in range(3)]
        for index, frame in seen:
            assert frame.dtype == np.uint16 and frame.flags.c_contiguous
            np.testing.assert_array_equal(frame, content["raw"][index])
        np.testing.assert_array_equal(s.frame(4), content["raw"][1, 1])
        assert s.correction_of((1, 2)) == content["correction"][1, 2]
        assert sorted(s.results) == ["recons/Backprojection/0", "so2/Backprojection/0"]
        stored = s.results["recons/Backprojection/0"]
        assert stored.shape == (2, 3, 1, 9, 9) and stored.attrs["RECONSTRUCTION_NX"] == 9
        assert stored.attrs["HILBERT_TRANSFORM"] is True
        np.testing.assert_array_equal(s.read_result("recons/Backprojection/0"), content["recon"])
    assert s._file is None


def test_fs_and_c_on_the_raw_dataset_alone_and_overrides_winning(tmp_path):
    path = tmp_path / "raw-attrs.h5"
    toolkit_file(path, fs_on_root=False, results=False)
    with open_scan(path) as s:
        assert (s.fs, s.c) == (FS, C) and "raw_data" in s.sources["fs"]
    other = arc(256, 0.03, 360.0)
    with open_scan(path, fs=5e7, c=1480, sensors=other, wavelengths=[710, 720, 730], field_of_view=0.02, n=101) as s:
        assert (s.fs, s.c, s.field_of_view, s.n) == (5e7, 1480.0, 0.02, 101)
        np.testing.assert_array_equal(s.sensors, other)
        np.testing.assert_array_equal(s.wavelengths, [710, 720, 730])
        assert all(s.sources[k] == "given" for k in ("fs", "c", "sensors", "wavelengths"))
        assert "given" in s.describe()


# (count, radius, arc degrees, centre): the fit's radius and arc against the construction.
@pytest.mark.parametrize("count, radius, degrees, centre", [
    (256, 0.0405, 270.0, (0.0, 0.0)),
    (512, 0.04, 360.0, (0.0, 0.0)),
    (128, 0.06, 180.0, (0.002, -0.001)),
    (64, 0.02, 90.0, (0.0, 0.0)),
])
def test_ring_geometry(count, radius, degrees, centre):
    g = scanmod.ring_geometry(arc(count, radius, degrees, centre, z=0.001))
    assert g.count == count
    assert g.radius == pytest.approx(radius, rel=1e-9)
    assert g.centre == pytest.approx(centre, abs=1e-9)
    assert g.arc_degrees == pytest.approx(degrees, abs=1e-6)
    assert g.pitch_degrees == pytest.approx(degrees / count, rel=1e-6)
    assert g.rms_deviation < 1e-12


# The default image: 25 mm and 333 pixels for the 40.5 mm ring; the rule elsewhere.
@pytest.mark.parametrize("radius, fov, n", [(0.0405, 0.025, 333), (0.04, 0.025, 333), (0.06, 0.037, 493),
                                            (0.02, 0.012, 161), (0.001, 0.001, 13)])
def test_default_image(radius, fov, n):
    assert scanmod.default_field_of_view(radius) == pytest.approx(fov)
    assert scanmod.default_pixels(fov) == n
    assert n % 2 == 1 and abs(fov / n - 75e-6) <= 75e-6 * 2 / n + 1e-12


def test_describe_reports_the_file_and_what_will_be_used(toolkit):
    path, content = toolkit
    with open_scan(path) as s:
        text = s.describe({"band": "1 ... 8 MHz", "envelope": "Hilbert"})
    for expected in ["format: PATATO HDF5", "2 frames x 3 wavelengths x 256 channels x 64 samples", "40 MHz",
                     "1504 m/s", "256 sensors", "radius 40.50 mm", "arc 270.0 deg", "700, 800, 850 nm",
                     f"64 samples, peak |h| at sample {int(np.argmax(content['irf']))}", "OverallCorrectionFactor",
                     "timestamp (2, 3)", "stored result: recons/Backprojection/0 (2, 3, 1, 9, 9)",
                     "field of view: 25 mm (default", "pixels: 333 x 333 (default", "band: 1 ... 8 MHz",
                     "envelope: Hilbert"]:
        assert expected in text, (expected, text)


def test_generic_files_with_named_datasets_and_attributes(tmp_path):
    path = tmp_path / "generic.h5"
    raw = np.arange(2 * 8 * 20, dtype=np.uint16).reshape(2, 8, 20)
    sensors = arc(8, 0.03, 360.0)[:, :2]

    def write(name):
        with h5py.File(name, "w") as f:
            f["acq/data"] = raw
            f["acq/data"].attrs["rate"] = FS
            f["probe/pos"] = sensors
            f["probe"].attrs["sound"] = 1490.0
    replace_into(path, write)
    names = {"raw": "acq/data", "sensors": "probe/pos", "fs": "rate", "c": "probe@sound"}
    with open_scan(path, names=names) as s:
        assert s.format == "generic" and s.shape == (2, 8, 20) and (s.fs, s.c) == (FS, 1490.0)
        np.testing.assert_array_equal(s.frame((1,)), raw[1])
        np.testing.assert_array_equal(s.sensors, sensors)
    with open_scan(path, names={"raw": "acq/data", "sensors": "probe/pos", "fs": "rate"}, c=1500) as s:
        assert s.c == 1500.0
    with pytest.raises(ScanError, match="speed of sound"):
        open_scan(path, names={"raw": "acq/data", "sensors": "probe/pos", "fs": "rate"})


def test_refusals(tmp_path, toolkit, monkeypatch):
    path, _ = toolkit
    text = tmp_path / "notes.txt"
    replace_into(text, lambda name: open(name, "w").write("not HDF5"))
    cases = [
        (lambda: open_scan(tmp_path / "missing.h5"), ScanError, "no input file"),
        (lambda: open_scan(text), ScanError, "not an HDF5"),
        (lambda: open_scan(path, sensors=arc(128, 0.04, 360)), ScanError, "128 sensor positions for 256 channels"),
        (lambda: open_scan(path, wavelengths=[750, 850]), ScanError, "2 wavelengths"),
        (lambda: open_scan(path, correction=np.ones((3, 3))), ScanError, "does not fit"),
        (lambda: open_scan(path, fs=-1), ScanError, "positive"),
        (lambda: open_scan(path, n=2.5), ScanError, "whole number"),
        (lambda: open_scan(path, speed=1500), TypeError, "unknown overrides"),
        (lambda: open_scan(path, format="tiff"), ScanError, "unknown format"),
        (lambda: open_scan(path, names={"raw": "nothing"}), ScanError, "no dataset 'nothing'"),
    ]
    for call, kind, message in cases:
        with pytest.raises(kind, match=message):
            call()
    with open_scan(path) as s:
        for index in [(2, 0), (0,), 6, -1]:
            with pytest.raises(IndexError):
                s.frame(index)
    # Without pacfish an IPASC file names the extra that brings it.
    monkeypatch.setitem(sys.modules, "pacfish", None)
    with pytest.raises(ScanError, match=r"pip install korvexctcl\[ipasc\]"):
        open_scan(path, format="ipasc")


def test_ipasc_through_pacfish(tmp_path):
    pf = pytest.importorskip("pacfish")
    tags = pf.MetadataAcquisitionTags
    # IPASC's order: [detectors, samples, wavelengths, measurements].
    data = np.random.default_rng(4).integers(0, 4096, (16, 40, 2, 3)).astype(np.uint16)
    positions = arc(16, 0.04, 360.0)
    device = pf.DeviceMetaDataCreator()
    device.set_general_information("test-device", np.array([-0.01, 0.01, -0.01, 0.01, 0.0, 0.0]))
    for p in positions:
        element = pf.DetectionElementCreator()
        element.set_detector_position(p)
        device.add_detection_element(element.get_dictionary())
    acquisition = {tags.AD_SAMPLING_RATE.tag: FS, tags.SPEED_OF_SOUND.tag: 1510.0,
                   tags.ACQUISITION_WAVELENGTHS.tag: np.array([750e-9, 850e-9]),
                   tags.DIMENSIONALITY.tag: "time", tags.SIZES.tag: np.array(data.shape),
                   tags.MEASUREMENT_TIMESTAMPS.tag: np.array([0.0, 0.1, 0.2])}
    path = replace_into(tmp_path / "ipasc.hdf5", lambda name: pf.write_data(
        name, pf.PAData(data, acquisition, device.finalize_device_meta_data())))
    with open_scan(path) as s:
        assert s.format == "ipasc" and s.shape == (3, 2, 16, 40)
        assert (s.fs, s.c) == (FS, 1510.0)
        np.testing.assert_allclose(s.sensors, positions)
        np.testing.assert_allclose(s.wavelengths, [750.0, 850.0])
        np.testing.assert_allclose(s.records["timestamp"], [0.0, 0.1, 0.2])
        for (m, w), frame in s:
            np.testing.assert_array_equal(frame, data[:, :, w, m])
        assert "IPASC" in s.describe()


# (length of the file's response, its lag-0 sample): the library wants 2030 with lag 0 at 1015.
@pytest.mark.parametrize("size, lag0", [(2030, None), (64, None), (65, None), (4096, None), (100, 10), (3000, 2900)])
def test_the_impulse_response_is_centred_for_the_library(size, lag0):
    h = np.random.default_rng(size).normal(size=size)
    out = scanmod.centred_impulse(h, lag0=lag0)
    zero = size // 2 if lag0 is None else lag0
    assert out.shape == (2030,)
    for k in range(size):  # every sample of h that fits lands at its lag from 1015
        if 0 <= 1015 + k - zero < 2030:
            assert out[1015 + k - zero] == h[k]
    kept = sum(1 for k in range(size) if 0 <= 1015 + k - zero < 2030)
    assert np.count_nonzero(out) == kept
