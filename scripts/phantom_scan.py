#!/usr/bin/python3
"""Writes the demo's phantom scan: a simulated multi-wavelength recording of a 256-element ring
in the PATATO toolkit's HDF5 layout, whose five spheres differ in blood oxygenation.

    /usr/bin/python3 scripts/phantom_scan.py out/phantom_scan.hdf5 [--channels 256] [--frames 2]

The recording is made as the demo's simulator (examples/simulator) makes its own, with the
same equations in NumPy:

* the ring: sensors at angles pi (2 i + 1) / N on a circle of 40 mm radius in the plane z = 0,
  sampled at 40 MHz, 2030 samples from the laser shot on, c = 1500 m/s;
* the pressure of a uniformly heated sphere of radius R at distance r, p0 (r - c t) / (2 r)
  while |r - c t| <= R, averaged over each sample's interval (its exact integral);
* the sensor: a zero-phase Gaussian-windowed cosine of 5 MHz centre and 0.8 fractional
  bandwidth, unit gain at 5 MHz, lag 0 at sample 1015 of 2030 (stored as ``irf``), applied as
  a linear convolution about that sample;
* the ADC: 32768 counts offset, each channel's offset uniform within +-200 counts, white
  Gaussian noise 40 dB below the scan's largest signal, rounded and clamped to 0 ... 65535.

The five spheres are the demo's (positions and radii); their initial pressure at wavelength
lambda is p0 = mu_a(lambda) x E, with mu_a = eps_Hb(lambda) (1 - sO2) THb + eps_HbO2(lambda)
sO2 THb from the package's Hb/HbO2 table (`korvexctcl.absorbers`) and E the image's pulse
energy (``OverallCorrectionFactor``, different for every image, so that an image not divided by
it shows the wrong sO2).  The fluence is taken as the same everywhere and at both wavelengths.
The gain (counts per unit of pressure) is one for the whole scan.  The true values are stored
as root attributes: ``phantom_so2``, ``phantom_thb`` (mol/L), ``phantom_centres`` (m),
``phantom_radii`` (m).

The file is written under a temporary name in its folder and renamed when complete.
"""
from __future__ import annotations

import argparse
import os
import sys
import tempfile
from pathlib import Path
from typing import Dict, Optional, Sequence

import numpy as np

REPOSITORY = Path(__file__).resolve().parents[1]
if str(REPOSITORY / "python") not in sys.path:
    sys.path.insert(0, str(REPOSITORY / "python"))

from korvexctcl import results, absorbers  # noqa: E402

FS = 40e6  # Hz
C = 1500.0  # m/s
SAMPLES = 2030
RADIUS = 0.04  # m
IMPULSE_LENGTH, IMPULSE_ORIGIN = 2030, 1015
WAVELENGTHS = (750.0, 850.0)  # nm
# The demo's spheres: x, y, z, radius (m); and the oxygenation and haemoglobin each is given.
CENTRES = np.array([(0.000, 0.000, 0.0), (0.008, 0.004, 0.0), (-0.006, -0.007, 0.0), (-0.009, 0.008, 0.0),
                    (0.005, -0.010, 0.0)])
RADII = np.array([1.5e-3, 1.0e-3, 2.0e-3, 0.75e-3, 1.25e-3])
SO2 = np.array([0.3, 0.5, 0.7, 0.9, 1.0])
THB = 2.3e-3 * np.array([1.0, 0.8, 0.6, 1.2, 1.0])  # mol/L (whole blood holds about 2.3 mmol/L of haem)
PEAK_COUNTS = 8000.0
SNR_DB = 40.0
OFFSET, OFFSET_SPREAD = 32768.0, 200.0


def ring(channels: int = 256, radius: float = RADIUS) -> np.ndarray:
    """(channels, 3) sensor positions in metres."""
    # Half a step off the x axis: every sensor then has a mirror image about the y axis, which
    # the model-based reconstruction's half forms rely on (--method mbr).
    angle = np.pi * (2 * np.arange(channels) + 1) / channels
    return np.stack([radius * np.cos(angle), radius * np.sin(angle), np.zeros(channels)], axis=1)


def sensor_impulse(fs: float = FS, centre: float = 5e6, bandwidth: float = 0.8) -> np.ndarray:
    """The simulated sensor's response, IMPULSE_LENGTH samples with lag 0 at IMPULSE_ORIGIN."""
    sigma = np.sqrt(2 * np.log(2)) / (np.pi * bandwidth * centre)
    tau = (np.arange(IMPULSE_LENGTH) - IMPULSE_ORIGIN) / fs
    h = np.exp(-tau * tau / (2 * sigma * sigma)) * np.cos(2 * np.pi * centre * tau)
    gain = abs(np.sum(h * np.exp(-2j * np.pi * centre * tau)))
    return h / gain


def sphere_pressure(sensors: np.ndarray, centres: np.ndarray, radii: np.ndarray, p0: np.ndarray,
                    fs: float = FS, c: float = C, samples: int = SAMPLES) -> np.ndarray:
    """(channels, samples) pressure of the spheres, each sample the mean over [k - 1/2, k + 1/2] / fs."""
    out = np.zeros((len(sensors), samples))
    k = np.arange(samples, dtype=np.float64)
    for centre, R, p in zip(centres, radii, p0):
        r = np.sqrt(((sensors - centre) ** 2).sum(axis=1))[:, None]
        if not (r > R).all():
            raise ValueError("a sensor lies inside a sphere")
        ua = r - c * (k - 0.5) / fs
        ub = r - c * (k + 0.5) / fs
        hi, lo = np.minimum(ua, R), np.maximum(ub, -R)
        out += np.where(hi > lo, p / (4 * r * c) * fs * (hi * hi - lo * lo), 0.0)
    return out


def sensor_signal(pressure: np.ndarray, impulse: np.ndarray, origin: int = IMPULSE_ORIGIN) -> np.ndarray:
    """out[k] = sum_j p[j] h[k - j + origin] for k < samples (linear convolution, no delay added)."""
    samples = pressure.shape[-1]
    size = 1 << int(np.ceil(np.log2(samples + impulse.size)))
    full = np.fft.irfft(np.fft.rfft(pressure, size) * np.fft.rfft(impulse, size), size)
    return full[..., origin:origin + samples]


def absorption(so2: np.ndarray, thb: np.ndarray, wavelengths: Sequence[float]) -> np.ndarray:
    """(wavelengths, spheres) absorption coefficient mu_a in m^-1."""
    M = absorbers.absorption(("Hb", "HbO2"), wavelengths)  # m^-1 per mol/L
    return M @ np.stack([(1 - so2) * thb, so2 * thb])


def phantom_recording(channels: int = 256, frames: int = 2, wavelengths: Sequence[float] = WAVELENGTHS,
                      so2: np.ndarray = SO2, thb: np.ndarray = THB, centres: np.ndarray = CENTRES,
                      radii: np.ndarray = RADII, correction: Optional[np.ndarray] = None,
                      snr_db: float = SNR_DB, seed: int = 1) -> Dict[str, np.ndarray]:
    """The scan's arrays: raw (frames, wavelengths, channels, samples) uint16, sensors, irf,
    correction (frames, wavelengths)."""
    sensors = ring(channels)
    h = sensor_impulse()
    nw = len(wavelengths)
    if correction is None:
        # Pulse energies relative to their mean: different for every image.
        correction = 1.0 + 0.15 * np.sin(1.0 + 2.3 * np.arange(frames * nw)).reshape(frames, nw)
    correction = np.asarray(correction, dtype=np.float64)
    mu = absorption(np.asarray(so2), np.asarray(thb), wavelengths)
    unit = np.stack([sensor_signal(sphere_pressure(sensors, centres, radii, mu[w]), h) for w in range(nw)])
    signals = correction[:, :, None, None] * unit[None]
    peak = np.abs(signals).max()
    gain = PEAK_COUNTS / peak
    sigma = PEAK_COUNTS / 10 ** (snr_db / 20) if np.isfinite(snr_db) else 0.0
    rng = np.random.default_rng(seed)
    offsets = OFFSET + OFFSET_SPREAD * (2 * rng.random(channels) - 1)
    raw = np.empty(signals.shape, np.uint16)
    for f, w in np.ndindex(frames, nw):
        v = offsets[:, None] + gain * signals[f, w]
        if sigma:
            v = v + sigma * rng.standard_normal(v.shape)
        raw[f, w] = np.clip(np.floor(v + 0.5), 0, 65535)
    return {"raw": raw, "sensors": sensors, "irf": h, "correction": correction, "gain": np.float64(gain),
            "noise": np.float64(sigma)}


def write(path: "os.PathLike[str] | str", channels: int = 256, frames: int = 2,
          wavelengths: Sequence[float] = WAVELENGTHS, snr_db: float = SNR_DB, seed: int = 1) -> str:
    """Writes the phantom scan at `path` (temporary name, then renamed) and returns its path."""
    path = os.path.abspath(os.fspath(path))
    scan = phantom_recording(channels, frames, wavelengths, snr_db=snr_db, seed=seed)
    folder = os.path.dirname(path)
    fd, temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".tmp", dir=folder)
    os.close(fd)
    try:
        nw = len(wavelengths)
        stamps = 0.1 * np.arange(frames * nw, dtype=np.float64).reshape(frames, nw)
        results.write_phantom_scan(temporary, scan["raw"], FS, C, scan["sensors"], scan["irf"], wavelengths,
                                   scan["correction"], records={"timestamp": stamps})
        import h5py

        with h5py.File(temporary, "r+") as f:  # still under its temporary name
            f.attrs["phantom_so2"] = SO2
            f.attrs["phantom_thb"] = THB
            f.attrs["phantom_centres"] = CENTRES
            f.attrs["phantom_radii"] = RADII
            f.attrs["phantom_gain_counts_per_unit"] = scan["gain"]
            f.attrs["phantom_noise_counts"] = scan["noise"]
            f.attrs["phantom_description"] = ("demo phantom: five spheres of blood, fluence uniform, "
                                              "p0 = mu_a x OverallCorrectionFactor")
        fd = os.open(temporary, os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temporary, path)
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)
    return path


def main(argv: Optional[Sequence[str]] = None) -> int:
    p = argparse.ArgumentParser(description="Write the demo's phantom scan (PATATO HDF5 layout).")
    p.add_argument("out", help="the file to write, e.g. out/phantom_scan.hdf5")
    p.add_argument("--channels", type=int, default=256, help="ring elements (default: %(default)s)")
    p.add_argument("--frames", type=int, default=2, help="frames (default: %(default)s)")
    p.add_argument("--snr-db", type=float, default=SNR_DB, help="signal-to-noise ratio in dB (default: %(default)s)")
    p.add_argument("--seed", type=int, default=1, help="seed of the offsets and the noise (default: %(default)s)")
    args = p.parse_args(argv)
    out = Path(args.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    written = write(out, args.channels, args.frames, snr_db=args.snr_db, seed=args.seed)
    print(f"wrote {written}: {args.frames} frames x {len(WAVELENGTHS)} wavelengths "
          f"({', '.join(f'{w:g}' for w in WAVELENGTHS)} nm) x {args.channels} channels x {SAMPLES} samples; "
          f"spheres' sO2 {', '.join(f'{s:g}' for s in SO2)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
