"""From a recording on disk to an sO2 map on disk: a phantom scan in the toolkit's layout
with two absorbers of known saturation, read with open_scan, reconstructed as envelope
images divided by the energy correction, unmixed, and written in the toolkit's results
layout."""
from __future__ import annotations

import numpy as np

import pytest

from korvexctcl import envelope, oxygenation, results, absorbers
from korvexctcl.scan import centred_impulse, open_scan
from synthetic import FS, C, pulses

WAVELENGTHS = [750.0, 800.0, 850.0]
SOURCES = [((0.003, -0.002), 0.9), ((-0.004, 0.003), 0.3)]  # position, sO2


# Which absorbers, and the tolerance on their sO2: alone, an absorber's envelope is linear in
# its absorption and only the uint16 rounding of 2500-count pulses is left (measured 3e-6);
# together, the other's side lobes add to its complex image, not to the magnitude (measured
# 0.02 for these two).
@pytest.mark.parametrize("chosen, tolerance", [((0,), 1e-4), ((1,), 1e-4), ((0, 1), 0.03)])
def test_the_saturation_of_the_absorbers_survives_the_whole_chain(ctx, tmp_path, chosen, tolerance):
    sources = [SOURCES[k] for k in chosen]
    angle = np.radians(np.linspace(-135, 135, 128, endpoint=False) + 270 / 256)
    sensors = 0.04 * np.stack([np.cos(angle), np.sin(angle), np.zeros_like(angle)], axis=1)
    M = absorbers.absorption(("Hb", "HbO2"), WAVELENGTHS)
    correction = np.array([[1.2, 0.8, 1.0]])  # the pulse energy of each image, relative
    raw = np.empty((1, 3, 128, 2030), np.uint16)
    scale = 2500 / (M @ [0.5, 0.5]).max()
    for w in range(3):
        amplitudes = [scale * correction[0, w] * M[w] @ [1 - s, s] for _, s in sources]
        signal = 20000 + pulses(sensors, [p for p, _ in sources], amplitudes=amplitudes)
        raw[0, w] = np.rint(signal)
    irf = np.zeros(512)
    irf[256] = 1.0
    path = results.write_phantom_scan(tmp_path / "phantom.hdf5", raw, FS, C, sensors, irf, WAVELENGTHS, correction)

    with open_scan(path) as scan:
        fov, n = 0.016, 97
        ctx.setup_response(centred_impulse(scan.impulse), 1e6, 8e6, scan.fs)
        try:
            images = np.empty(scan.lead + (n, n), np.float32)
            for index in scan.indices():
                images[index] = envelope.envelope_reconstruct(
                    ctx, scan.frame(index), scan.sensors[:, :2], scan.fs, scan.c, n, fov,
                    power=scan.correction_of(index))
        finally:
            ctx.set_response(np.ones(4096))
        wavelengths = scan.wavelengths
    c = oxygenation.unmix_chromophores(images, wavelengths)
    mask = oxygenation.signal_mask(images, fraction=0.3)
    so2 = oxygenation.so2(c, ("Hb", "HbO2"), mask=mask)
    grid = ctx.pipeline(sensors[:, :2], FS, C, n, fov)
    x, y = grid.x, grid.y
    for (sx, sy), expected in sources:
        row, col = int(np.argmin(np.abs(y - sy))), int(np.argmin(np.abs(x - sx)))
        near = images[0, :, row - 2:row + 3, col - 2:col + 3].sum(axis=0)
        r, k = np.unravel_index(int(np.argmax(near)), near.shape)
        assert abs(so2[0, row - 2 + r, col - 2 + k] - expected) < tolerance
    assert np.isnan(so2[0, :5, :5]).all()  # far from both absorbers: masked

    out = results.write_results(tmp_path / "so2.hdf5", images, x, y,
                                {"fs": FS, "c": C, "field_of_view": fov, "n": n, "f_low": 1e6, "f_high": 8e6,
                                 "envelope": "hilbert", "wavelengths": WAVELENGTHS,
                                 "input_file": str(path), "input_sha256": results.sha256_of(path)},
                                unmixed=c, so2=so2, chromophores=("Hb", "HbO2"), layout="patato")
    with open_scan(out) as back:
        np.testing.assert_array_equal(back.read_result("so2/korvex/0")[:, 0, 0], so2.astype(np.float32))
        assert back.results["recons/korvex/0"].attrs["input_sha256"] == results.sha256_of(path)
