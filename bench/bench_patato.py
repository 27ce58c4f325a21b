#!/usr/bin/env python3
"""This package beside the PATATO toolkit (0.7.0, from PyPI) in one run, on the demo's phantom
scan: the same delay-and-sum images, the sO2 maps made from them, the time each takes, and the
model-based reconstructions of both.

    bash scripts/patato-venv.sh /path/venv
    /path/venv/bin/python bench/bench_patato.py --scan out/phantom_scan.hdf5 [--json out.json]

Our package is imported from python/ with KORVEXCTCL_LIBRARY (default build/lib/libkorvexctcl.so);
the venv supplies NumPy and h5py for it and PATATO with JAX for the other side.

How PATATO is run, and why so:

* Its file reader (``PAData.from_hdf5``) wants the per-image records RUN, REPETITION, Z-POS and
  TEMPERATURE, which the phantom scan does not carry: it reads a copy of the scan with those
  four as zeros (written in the work folder), the raw data, geometry, irf, wavelengths and
  energy correction unchanged.
* Pre-processing is its ``PreProcessor`` (JAX): each channel less its mean, then one FFT filter
  with the band set to ours (``hp_filter`` 1 MHz, ``lp_filter`` 8 MHz: a linear ramp over the
  20 % below/above each edge, the filter cut to 1024 taps; ours are Chebyshev type I filters of
  order 4 and 8 at the same edges), ``time_factor`` 3 (its default: the signals interpolated to
  3 fs before the nearest-lower-sample delay-and-sum), ``detector_factor`` 1 (the 256 real
  channels, as ours) and the energy correction applied.  Its impulse-response correction
  (``irf=True``) divides by the impulse response's spectrum without regularisation (a Hann
  window over frequency is its only guard); the phantom's sensor response falls to 1e-8 of its
  peak by 15 MHz, so that inverse blows the noise up by orders of magnitude and the images are
  noise.  The matched comparison therefore runs both sides without the impulse response
  (ours: ``deconvolve=False``, the band alone); the images with it are compared too, to show
  what happens.
* Back-projection is ``ReferenceBackprojection`` (JAX) on the square centred on the origin with
  the same side and pixel count as ours.  Its rows run along +y; they are flipped to our order
  (row 0 at the top, the largest y) before anything is compared.
* Envelope: PATATO's ``absolute="abs"`` option sets an attribute but its filter step still takes
  the real part (0.7.0), so it cannot give an envelope.  Its envelope here is formed with the
  same definition as ours: the magnitude of the complex image made of the back-projections of
  the real part and of the imaginary part of its analytic-signal filter (``hilbert=True`` with
  ``absolute="real"`` and ``"imag"``).  Its default image (``hilbert=True``, imaginary part) is
  bipolar and is shown as "default" in the sO2 table.
* Unmixing and sO2: its ``SpectralUnmixer(["Hb", "HbO2"])`` and ``SO2Calculator`` (Prahl's table,
  as ours).  It has no mask: the pixels left for its map are chosen with our rule
  (`oxygenation.signal_mask`, 10 % of the frame's peak) applied to its own images.
* Model-based: its ``ModelBasedReconstruction`` (CPU: its NumPy/C++ model, a sparse matrix of
  (channels x samples) x pixels, the impulse response convolved into it with pylops, and
  pylops' regularised LSQR with an identity regulariser: its defaults reg_lambda 1 and 10
  iterations, and also 20 iterations, the count of our LSQR).  Its signals go through its
  ``ModelBasedPreProcessor`` (channel means removed, energy correction).  Its JAX model-based
  class needs jaxopt, which the toolkit does not install, so it is not run.  Our model needs the
  sensors as mirror pairs about the y axis; the phantom's ring (element i at 2 pi i / N) is
  not, so both models are given each channel at the mirror-pair angle, the ring turned by
  pi / N - pi / 2: both images show the object turned by that angle, and the phantom they
  are scored against is turned alike.  Each model-based side runs in a subprocess of its own,
  so that its peak resident memory is its own (VmHWM: getrusage's ru_maxrss survives execve
  and would include this process's peak; it is recorded too).

Figures: zero-mean normalised cross-correlation (NCC) of the images, and again after shifting
one by the peak of their cross-correlation (the offset in pixels is given, +row = down,
+col = right); sO2 maps compared where both keep the pixel; each sphere's median sO2 inside
its radius against the scan's stored truth; times as medians of interleaved repetitions, each
the whole scan (frames x wavelengths images, read from the open file) through each side's own
interface divided by the images (DAS) or the frames (raw -> sO2: both wavelengths, unmixing,
sO2, and for ours the mask), after a first call whose time is given apart (PATATO compiles its
JAX functions for the shapes there; at the second pixel count only its back-projection is
new); for
the model-based images, the background's standard deviation over the 99th percentile inside
the spheres, and the phantom error min_a ||a image - phantom|| / ||phantom|| with the phantom
mu_a of each sphere inside its radius (the images are divided by the pulse energy, so they
estimate p0 / E = mu_a up to the fluence, a constant here).
"""
from __future__ import annotations

import argparse
import json
import math
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import warnings
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

ROOT = Path(__file__).resolve().parents[1]
os.environ.setdefault("KORVEXCTCL_LIBRARY", str(ROOT / "build" / "lib" / "libkorvexctcl.so"))
os.environ.setdefault("OMP_WAIT_POLICY", "passive")
os.environ.setdefault("TQDM_DISABLE", "1")  # the toolkit's progress bars
if str(ROOT / "python") not in sys.path:
    sys.path.insert(0, str(ROOT / "python"))

import h5py  # noqa: E402
import numpy as np  # noqa: E402

import korvexctcl  # noqa: E402
from korvexctcl import imaging, oxygenation, absorbers  # noqa: E402
from korvexctcl.scan import centred_impulse, open_scan, ring_geometry  # noqa: E402

BAND = (1e6, 8e6)  # Hz, our command's default band (imaging.default_band at 40 MHz)
CHROMOPHORES = ("Hb", "HbO2")
PATATO_RECORDS = ("RUN", "REPETITION", "Z-POS", "TEMPERATURE")


# -- small helpers ------------------------------------------------------------------------

def median(values: Sequence[float]) -> float:
    return float(statistics.median(values))


def timed(fn: Callable[[], Any]) -> Tuple[float, Any]:
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def write_atomically(path: Path, text: str) -> None:
    path = path.resolve()
    path.parent.mkdir(parents=True, exist_ok=True)
    fd, temporary = tempfile.mkstemp(prefix="." + path.name + ".", suffix=".tmp", dir=path.parent)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(temporary, path)
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)


def save_npy_atomically(path: Path, array: np.ndarray) -> None:
    fd, temporary = tempfile.mkstemp(prefix="." + path.name + ".", suffix=".tmp", dir=path.parent)
    os.close(fd)
    try:
        with open(temporary, "wb") as f:
            np.save(f, array)
        os.replace(temporary, path)
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)


def ncc(a: np.ndarray, b: np.ndarray) -> float:
    """Zero-mean normalised cross-correlation of two images of one shape."""
    a = np.asarray(a, np.float64).ravel()
    b = np.asarray(b, np.float64).ravel()
    a = a - a.mean()
    b = b - b.mean()
    d = math.sqrt(float(a @ a) * float(b @ b))
    return float(a @ b) / d if d > 0 else float("nan")


def registered_ncc(a: np.ndarray, b: np.ndarray, max_shift: int = 20) -> Tuple[float, Tuple[int, int]]:
    """NCC after moving `b` by the integer offset at the peak of the zero-mean cross-correlation
    (searched within +-max_shift pixels); the NCC is taken over the overlap.  Returns
    (ncc, (rows, cols)): b's content lies that many rows lower / columns further right than a's."""
    a = np.asarray(a, np.float64)
    b = np.asarray(b, np.float64)
    n0, n1 = a.shape
    size = (2 * n0, 2 * n1)
    fa = np.fft.rfft2(a - a.mean(), size)
    fb = np.fft.rfft2(b - b.mean(), size)
    xc = np.fft.irfft2(fb * np.conj(fa), size)  # xc[s] = sum a[k] b[k + s]
    best, shift = -np.inf, (0, 0)
    for dr in range(-max_shift, max_shift + 1):
        for dc in range(-max_shift, max_shift + 1):
            v = xc[dr % size[0], dc % size[1]]
            if v > best:
                best, shift = v, (dr, dc)
    dr, dc = shift
    ra = slice(max(0, -dr), n0 - max(0, dr))
    ca = slice(max(0, -dc), n1 - max(0, dc))
    rb = slice(max(0, dr), n0 - max(0, -dr))
    cb = slice(max(0, dc), n1 - max(0, -dc))
    return ncc(a[ra, ca], b[rb, cb]), (int(dr), int(dc))


def centred_coordinates(n: int, side: float) -> Tuple[np.ndarray, np.ndarray]:
    """(X, Y) of every pixel, metres, row 0 at the top (largest y), centred on the origin."""
    pitch = side / (n - 1)
    index = np.arange(n) - (n - 1) / 2
    return np.meshgrid(index * pitch, -index * pitch)


def sphere_masks(n: int, side: float, centres: np.ndarray, radii: np.ndarray) -> List[np.ndarray]:
    X, Y = centred_coordinates(n, side)
    return [(X - c[0]) ** 2 + (Y - c[1]) ** 2 <= r * r for c, r in zip(centres, radii)]


def rotate_xy(points: np.ndarray, angle: float) -> np.ndarray:
    c, s = math.cos(angle), math.sin(angle)
    out = np.array(points, dtype=np.float64, copy=True)
    out[:, 0] = c * points[:, 0] - s * points[:, 1]
    out[:, 1] = s * points[:, 0] + c * points[:, 1]
    return out


# -- the scan -------------------------------------------------------------------------------

class Truth:
    """The phantom the scan was simulated from (root attributes of the file)."""

    def __init__(self, path: str) -> None:
        with h5py.File(path, "r") as f:
            a = f.attrs
            self.available = all(k in a for k in ("phantom_so2", "phantom_thb", "phantom_centres", "phantom_radii"))
            if not self.available:
                return
            self.so2 = np.asarray(a["phantom_so2"], np.float64)
            self.thb = np.asarray(a["phantom_thb"], np.float64)
            self.centres = np.asarray(a["phantom_centres"], np.float64)
            self.radii = np.asarray(a["phantom_radii"], np.float64)
            self.wavelengths = np.asarray(f["wavelengths"][:], np.float64)
        M = absorbers.absorption(CHROMOPHORES, self.wavelengths)  # (W, 2) m^-1 per mol/L
        self.mu_a = M @ np.stack([(1 - self.so2) * self.thb, self.so2 * self.thb])  # (W, spheres)

    def phantom(self, n: int, side: float, w: int, rotation: float = 0.0) -> np.ndarray:
        image = np.zeros((n, n))
        centres = rotate_xy(self.centres, rotation)
        for mask, mu in zip(sphere_masks(n, side, centres, self.radii), self.mu_a[w]):
            image[mask] = mu
        return image


def patato_copy(scan: str, folder: Path) -> Path:
    """A copy of the scan that PATATO's reader opens: the per-image records it wants added as
    zeros.  Written under a temporary name and renamed; the scan itself is only read."""
    target = folder / "scan_for_patato.hdf5"
    fd, temporary = tempfile.mkstemp(prefix="." + target.name + ".", suffix=".tmp", dir=folder)
    os.close(fd)
    try:
        shutil.copyfile(scan, temporary)
        with h5py.File(temporary, "r+") as f:
            lead = f["raw_data"].shape[:2]
            for name in PATATO_RECORDS:
                if name not in f:
                    f[name] = np.zeros(lead)
            if "name" not in f["raw_data"].attrs:
                f["raw_data"].attrs["name"] = "phantom"
        os.replace(temporary, target)
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)
    return target


# -- PATATO's side --------------------------------------------------------------------------

class PatatoSide:
    def __init__(self, path: Path, time_factor: int) -> None:
        import patato

        self.patato = patato
        self.data = patato.PAData.from_hdf5(str(path))
        self.wavelengths = np.asarray(self.data.get_wavelengths(), np.float64)
        self.time_factor = int(time_factor)

    def preprocessor(self, *, hilbert: bool, part: str = "real", irf: bool = False):
        return self.patato.PreProcessor(time_factor=self.time_factor, detector_factor=1, irf=irf,
                                        hilbert=hilbert, absolute=part, hp_filter=BAND[0], lp_filter=BAND[1])

    def reconstruction(self, pre, n: int, side: float, geometry: Optional[np.ndarray] = None):
        """PATATO's Reconstruction of the whole scan (frames, wavelengths, 1, n, n), computed;
        `geometry` replaces the sensor positions in the back-projection."""
        ts, extra, _ = pre.run(self.data.get_time_series(), self.data)
        rec = self.patato.ReferenceBackprojection([n, n, 1], [side, side, 0.0])
        images, _, _ = rec.run(ts, self.data, geometry=extra["geometry"] if geometry is None else geometry)
        images.raw_data = np.asarray(images.raw_data)  # JAX dispatches lazily: wait for the result
        return images

    @staticmethod
    def our_order(reconstruction) -> np.ndarray:
        """(frames, wavelengths, n, n) float32 with row 0 at the top (PATATO's rows run along +y)."""
        return np.ascontiguousarray(np.asarray(reconstruction.raw_data)[:, :, 0, ::-1, :], dtype=np.float32)

    def signals(self, frame: int = 0, wavelength: int = 0) -> np.ndarray:
        """One image's signals after its pre-processing without time interpolation (plain)."""
        pre = self.patato.PreProcessor(time_factor=1, detector_factor=1, irf=False, hilbert=False,
                                       hp_filter=BAND[0], lp_filter=BAND[1])
        ts, _, _ = pre.run(self.data.get_time_series(), self.data)
        return np.asarray(ts.raw_data)[frame, wavelength]

    def images(self, kind: str, n: int, side: float, irf: bool = False,
               geometry: Optional[np.ndarray] = None) -> Tuple[np.ndarray, Any]:
        """kind: "plain" (no Hilbert filter), "default" (its Hilbert filter's imaginary part),
        "envelope" (|real-part image + i imaginary-part image|).  Returns (our-order images, the
        Reconstruction to unmix)."""
        if kind == "plain":
            r = self.reconstruction(self.preprocessor(hilbert=False, irf=irf), n, side, geometry)
            return self.our_order(r), r
        imag = self.reconstruction(self.preprocessor(hilbert=True, part="imag", irf=irf), n, side)
        if kind == "default":
            return self.our_order(imag), imag
        real = self.reconstruction(self.preprocessor(hilbert=True, part="real", irf=irf), n, side)
        envelope = real.copy()
        envelope.raw_data = np.hypot(np.asarray(real.raw_data), np.asarray(imag.raw_data))
        return self.our_order(envelope), envelope

    def so2(self, reconstruction) -> np.ndarray:
        """(frames, n, n) sO2 by its unmixer and sO2 calculator, rows in our order."""
        unmixed, _, _ = self.patato.SpectralUnmixer(list(CHROMOPHORES), self.wavelengths).run(reconstruction, None)
        so2, _, _ = self.patato.SO2Calculator().run(unmixed, None)
        return np.asarray(so2.raw_data)[:, 0, 0, ::-1, :]


# -- our side -------------------------------------------------------------------------------

def our_images(ctx, scan_path: str, n: int, side: float, envelope: bool, deconvolve: bool,
               spectrum: Optional[np.ndarray] = None) -> np.ndarray:
    """(frames, wavelengths, n, n) as korvex-recon makes them (our band, optionally the impulse
    response), or with the context's response set to `spectrum` (4096 bins) instead."""
    with open_scan(scan_path, n=n, field_of_view=side) as scan:
        if spectrum is None:
            return imaging.reconstruct_scan(ctx, scan, envelope=envelope, f_low=BAND[0], f_high=BAND[1],
                                            deconvolve=deconvolve).images
        ctx.set_response(spectrum)
        maker = imaging.ImageMaker(ctx, scan.sensors, scan.fs, scan.c, n, side, envelope=envelope,
                                   channels=scan.channels)
        images = np.empty(tuple(scan.lead) + (n, n), np.float32)
        for index in scan.indices():
            maker(scan.frame(index), power=scan.correction_of(index), out=images[index])
        return images


def our_full_rate_plain(ctx, scan_path: str, n: int, side: float, spectrum: np.ndarray) -> np.ndarray:
    """Plain images by ``Context.deconvolve`` and ``Context.backproject`` at the full sampling rate
    (the real part of the envelope path), with the context's response set to `spectrum`."""
    from korvexctcl import envelope, geometry

    with open_scan(scan_path, n=n, field_of_view=side) as scan:
        ctx.set_response(spectrum)
        moved = geometry.centred_sensors(np.asarray(scan.sensors, np.float64), n, side / (n - 1))[:, :2]
        images = np.empty(tuple(scan.lead) + (n, n), np.float32)
        for index in scan.indices():
            signals = ctx.deconvolve(np.ascontiguousarray(scan.frame(index)), power=scan.correction_of(index))
            images[index] = ctx.backproject(np.ascontiguousarray(envelope.remove_channel_mean(signals)), moved,
                                            scan.fs, scan.c, n, field_of_view=side)
        return images


def patato_band_spectrum(fs: float) -> np.ndarray:
    """PATATO's band filter (its make_filter: no impulse response, no Hilbert step) sampled on
    our response's 4096 bins (bin k at k / 4096 of fs), for our side to use the same filter."""
    from patato.processing.jax_preprocessing_algorithm import make_filter

    return make_filter(4096, fs, None, False, BAND[1], BAND[0]).astype(np.complex64)


def reference_das(signals: np.ndarray, sensors: np.ndarray, fs: float, c: float, n: int, side: float,
                  lag: float = 0.0) -> np.ndarray:
    """Delay-and-sum in NumPy: each pixel sums every channel's signal linearly interpolated at
    its exact time of flight plus `lag` samples (sample k at time k / fs).  Rows in our order."""
    X, Y = centred_coordinates(n, side)
    image = np.zeros((n, n))
    for channel, position in zip(np.asarray(signals, np.float64), sensors):
        index = np.hypot(X - position[0], Y - position[1]) * fs / c + lag
        k = np.clip(np.floor(index).astype(np.int64), 0, channel.size - 2)
        f = index - k
        image += (1 - f) * channel[k] + f * channel[k + 1]
    return image


def our_so2(images: np.ndarray, wavelengths: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    c = oxygenation.unmix_chromophores(images, wavelengths, CHROMOPHORES)
    mask = oxygenation.signal_mask(images)
    return oxygenation.so2(c, CHROMOPHORES), mask


# -- model-based workers (one subprocess each) ----------------------------------------------

def mirror_geometry(sensors: np.ndarray) -> Tuple[np.ndarray, float, float]:
    """The mirror-pair angles of the ring, the angle the ring is turned by to reach them, and its
    radius; refuses a ring that is not N evenly spaced elements in angle order."""
    g = ring_geometry(sensors)
    count = len(sensors)
    theta = np.arctan2(sensors[:, 1] - g.centre[1], sensors[:, 0] - g.centre[0])
    mirror = korvexctcl.mirror_ring_angles(count)
    turn = np.angle(np.exp(1j * (mirror - theta)))
    if np.ptp(np.unwrap(turn)) > 1e-6 or g.rms_deviation > 1e-6 * g.radius:
        raise SystemExit("the model-based comparison needs an evenly spaced ring in angle order")
    return mirror, float(np.unwrap(turn)[0]), g.radius


def damped_available() -> bool:
    """Whether our package offers the damped solver (``ModelBased.__call__(..., solver=...)``)."""
    import inspect

    from korvexctcl.model_based import ModelBased

    return "solver" in inspect.signature(ModelBased.__call__).parameters


def worker_ours(args) -> Dict[str, Any]:
    scan = open_scan(args.scan)
    raw = np.ascontiguousarray(scan.raw[:].reshape((-1,) + scan.raw.shape[-2:]))  # (images, channels, samples)
    powers = np.asarray(scan.correction, np.float64).reshape(-1)
    images_count = raw.shape[0]
    frames = np.ascontiguousarray(np.resize(raw, (8,) + raw.shape[1:]))  # the images, repeated to eight
    frame_powers = np.resize(powers, 8)
    angles, _, radius = mirror_geometry(np.asarray(scan.sensors))
    out: Dict[str, Any] = {}
    with korvexctcl.Context() as ctx:
        build, model = timed(lambda: ctx.mbr(angles, radius, scan.fs, scan.c, args.mbr_pixels,
                                             field_of_view=args.side, impulse=centred_impulse(scan.impulse),
                                             model_file=False))
        out["model_s"] = build
        solver = args.worker.split(":")[1]
        options: Dict[str, Any] = {} if solver == "lsqr" else {"solver": solver}
        try:
            model(frames, power=frame_powers, **options)  # warm
            times = []
            for _ in range(args.repeats):
                t, images = timed(lambda: model(frames, power=frame_powers, **options))
                times.append(t / 8)
            out["per_frame_s"] = median(times)
            if solver == "lsqr":
                out["solver"] = "LSQR (ReconMBR), min(n^2, 20) = 20 iterations, band 0.2-9 MHz, impulse response"
            else:
                record = getattr(model, "last_solve", None)
                used = getattr(record, "damping_used", None)
                out["damping_used"] = None if used is None else float(np.asarray(used).reshape(-1)[0])
                out["solver"] = (f"{solver} LSQR (ReconMBRWithOptions), its defaults: lambda 0.05 ||A||, "
                                 "20 iterations, the model's band (the impulse response divided out, flat "
                                 "below 0.8 x the grid's Nyquist frequency)")
            save_npy_atomically(Path(args.worker_out).with_suffix(".npy"), np.asarray(images[:images_count]))
        finally:
            model.close()
    scan.close()
    return out


def worker_patato(args) -> Dict[str, Any]:
    import patato
    from patato.recon.jax_model_based import ModelBasedPreProcessor

    warnings.simplefilter("ignore")
    data = patato.PAData.from_hdf5(args.patato_copy)
    sensors = np.asarray(data.get_scan_geometry(), np.float64)
    angles, _, radius = mirror_geometry(sensors)
    turned = np.stack([radius * np.cos(angles), radius * np.sin(angles), np.zeros_like(angles)], axis=1)
    side, n = args.side, args.mbr_pixels
    iterations = int(args.worker.split(":")[1])
    out: Dict[str, Any] = {}

    def build():
        return patato.ModelBasedReconstruction(
            [n, n, 1], [side, side, 0.0],
            kwargs_model={"geometry": turned, "fs": data.get_sampling_frequency(),
                          "nt": data.get_time_series().shape[-1], "c": data.get_speed_of_sound(),
                          "irf_model": np.asarray(data.get_impulse_response()[:])},
            regulariser="identity", reg_lambda=1.0, iter_lim=iterations)

    out["model_s"], rec = timed(build)
    signals, _, _ = ModelBasedPreProcessor().run(data.get_time_series(), data)
    count = int(np.prod(signals.shape[:2]))
    times = []
    result = None
    for _ in range(args.mbr_patato_repeats):
        t, result = timed(lambda: rec.run(signals, data, geometry=turned)[0])
        times.append(t / count)
    out["per_frame_s"] = median(times)
    out["solver"] = (f"pylops regularized_inversion (LSQR), identity regulariser, reg_lambda 1, "
                     f"{iterations} iterations, impulse response convolved into the model")
    images = np.asarray(result.raw_data)[:, :, 0, ::-1, :].reshape((-1, n, n))  # rows to our order
    save_npy_atomically(Path(args.worker_out).with_suffix(".npy"), np.ascontiguousarray(images, np.float32))
    return out


def peak_resident_mb() -> float:
    """The process's peak resident memory in MB: VmHWM from /proc/self/status where there is one,
    else getrusage's ru_maxrss."""
    try:
        with open("/proc/self/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return float(line.split()[1]) / 1024.0
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def run_worker(args) -> int:
    if args.worker.startswith("mbr-ours:"):
        out = worker_ours(args)
    elif args.worker.startswith("mbr-patato:"):
        out = worker_patato(args)
    else:
        raise SystemExit(f"unknown worker {args.worker}")
    # Linux keeps ru_maxrss across execve, so a child started from this (large) parent reports at
    # least the parent's peak; the high-water mark of the process's own memory (VmHWM) does not.
    out["getrusage_max_rss_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    out["max_rss_mb"] = peak_resident_mb()
    write_atomically(Path(args.worker_out), json.dumps(out))
    return 0


def spawn_worker(args, name: str, folder: Path, copy: Path) -> Tuple[Dict[str, Any], np.ndarray]:
    target = folder / f"worker_{name.replace(':', '_')}.json"
    command = [sys.executable, str(Path(__file__).resolve()), "--scan", args.scan, "--worker", name,
               "--worker-out", str(target), "--patato-copy", str(copy), "--side", repr(args.side),
               "--mbr-pixels", str(args.mbr_pixels), "--repeats", str(args.repeats),
               "--mbr-patato-repeats", str(args.mbr_patato_repeats)]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"worker {name} failed:\n{done.stdout[-3000:]}")
    return json.loads(target.read_text()), np.load(target.with_suffix(".npy"))


# -- the comparison -------------------------------------------------------------------------

def compare_images(ours: np.ndarray, theirs: np.ndarray) -> Dict[str, Any]:
    """Per image (frames x wavelengths) NCC, registered NCC and offset; the worst and the median."""
    a = ours.reshape((-1,) + ours.shape[-2:])
    b = theirs.reshape((-1,) + theirs.shape[-2:])
    plain = [ncc(x, y) for x, y in zip(a, b)]
    registered = [registered_ncc(x, y) for x, y in zip(a, b)]
    return {"ncc": plain, "ncc_min": min(plain), "registered_ncc": [r[0] for r in registered],
            "registered_ncc_min": min(r[0] for r in registered), "offsets_px": [list(r[1]) for r in registered]}


def so2_comparison(ours: np.ndarray, ours_mask: np.ndarray, theirs: np.ndarray, theirs_mask: np.ndarray,
                   truth: Truth, n: int, side: float) -> Dict[str, Any]:
    both = ours_mask & theirs_mask & np.isfinite(ours) & np.isfinite(theirs)
    out: Dict[str, Any] = {"pixels_both": int(both.sum()), "pixels_ours": int(ours_mask.sum()),
                           "pixels_theirs": int(theirs_mask.sum())}
    if both.sum() > 2:
        d = np.abs(ours[both] - theirs[both])
        out["median_abs_difference"] = float(np.median(d))
        out["correlation"] = float(np.corrcoef(ours[both], theirs[both])[0, 1])
    if truth.available:
        spheres = []
        for k, mask in enumerate(sphere_masks(n, side, truth.centres, truth.radii)):
            m = np.broadcast_to(mask, ours.shape)
            a = ours[m & ours_mask & np.isfinite(ours)]
            b = theirs[m & theirs_mask & np.isfinite(theirs)]
            spheres.append({"truth": float(truth.so2[k]),
                            "ours": float(np.median(a)) if a.size else None, "ours_pixels": int(a.size),
                            "theirs": float(np.median(b)) if b.size else None, "theirs_pixels": int(b.size)})
        out["spheres"] = spheres
    return out


def image_quality(images: np.ndarray, truth: Truth, n: int, side: float, rotation: float,
                  wavelengths_count: int) -> Dict[str, Any]:
    """Background std / p99 inside the spheres and the phantom error, per image (images are
    frames x wavelengths, flattened, wavelength fastest)."""
    centres = rotate_xy(truth.centres, rotation)
    masks = sphere_masks(n, side, centres, truth.radii)
    inside = np.any(masks, axis=0)
    outside = ~np.any(sphere_masks(n, side, centres, truth.radii + 1e-3), axis=0)
    ratios, errors = [], []
    for k, image in enumerate(images):
        image = np.asarray(image, np.float64)
        ratios.append(float(np.std(image[outside]) / np.percentile(image[inside], 99)))
        phantom = truth.phantom(n, side, k % wavelengths_count, rotation)
        a = float(image.ravel() @ phantom.ravel()) / float(image.ravel() @ image.ravel())
        errors.append(float(np.linalg.norm(a * image - phantom) / np.linalg.norm(phantom)))
    return {"background_std_over_p99": ratios, "background_std_over_p99_median": median(ratios),
            "phantom_error": errors, "phantom_error_median": median(errors)}


def main(argv: Optional[Sequence[str]] = None) -> int:
    p = argparse.ArgumentParser(description="This package beside PATATO 0.7.0 on the phantom scan.")
    p.add_argument("--scan", required=True, help="the phantom scan (scripts/phantom_scan.py writes it)")
    p.add_argument("--json", help="write the figures to this JSON file")
    p.add_argument("--pixels", default="333,200", help="image sides in pixels for the DAS comparison (default %(default)s)")
    p.add_argument("--side", type=float, default=None, help="field of view in metres (default: the scan's default)")
    p.add_argument("--repeats", type=int, default=5, help="interleaved timing repetitions (default %(default)s)")
    p.add_argument("--time-factor", type=int, default=3, help="PATATO's time interpolation factor (default %(default)s)")
    p.add_argument("--mbr-pixels", type=int, default=200, help="model-based image side, even (default %(default)s)")
    p.add_argument("--mbr-patato-iterations", default="10,20",
                   help="PATATO LSQR iteration counts to run (default %(default)s; 10 is its default)")
    p.add_argument("--mbr-patato-repeats", type=int, default=2, help="PATATO model-based timing repetitions")
    p.add_argument("--no-mbr", action="store_true", help="skip the model-based comparison")
    p.add_argument("--workdir", help="folder for the PATATO-readable copy and the workers' files (default: a temporary one)")
    p.add_argument("--worker", help=argparse.SUPPRESS)
    p.add_argument("--worker-out", help=argparse.SUPPRESS)
    p.add_argument("--patato-copy", help=argparse.SUPPRESS)
    args = p.parse_args(argv)
    args.scan = str(Path(args.scan).resolve())
    if args.worker:
        return run_worker(args)

    import patato

    warnings.simplefilter("ignore")
    results: Dict[str, Any] = {"patato_version": getattr(patato, "__version__", "?"), "scan": args.scan}
    with open_scan(args.scan) as scan:
        side = args.side if args.side is not None else scan.field_of_view
        wavelengths = np.asarray(scan.wavelengths, np.float64)
        frames, nw = scan.lead
        speed = scan.c
    args.side = side
    truth = Truth(args.scan)
    pixels = [int(v) for v in args.pixels.split(",") if v.strip()]
    temporary = None
    if args.workdir:
        folder = Path(args.workdir).resolve()
        folder.mkdir(parents=True, exist_ok=True)
    else:
        temporary = tempfile.TemporaryDirectory(prefix="bench_patato.")
        folder = Path(temporary.name)
    copy = patato_copy(args.scan, folder)
    theirs = PatatoSide(copy, args.time_factor)
    images_count = frames * nw
    results["settings"] = {
        "field_of_view_m": side, "pixels": pixels, "band_hz": list(BAND), "c": speed, "images": images_count,
        "patato": {"PreProcessor": {"time_factor": args.time_factor, "detector_factor": 1, "hp_filter": BAND[0],
                                    "lp_filter": BAND[1], "irf": False},
                   "backprojection": "ReferenceBackprojection"},
        "ours": {"deconvolve": False, "band": "Chebyshev I, 4th-order high-pass, 8th-order low-pass"}}

    with open_scan(args.scan) as scan:
        sensors3 = np.asarray(scan.sensors, np.float64)
        sensors = sensors3[:, :2]
        theirs_fs = float(scan.fs)
        radius = ring_geometry(sensors3).radius
    same_filter = patato_band_spectrum(theirs_fs)
    with korvexctcl.Context() as ctx:
        # First calls (PATATO compiles its JAX functions here), then the comparisons.
        first: Dict[str, Dict[str, float]] = {}
        das: Dict[str, Any] = {}
        for n in pixels:
            key = str(n)
            first[key] = {}
            t, ours_plain = timed(lambda: our_images(ctx, args.scan, n, side, False, False))
            first[key]["ours_plain_s"] = t / images_count
            t, (pat_plain, _) = timed(lambda: theirs.images("plain", n, side))
            first[key]["patato_plain_s"] = t / images_count
            t, ours_env = timed(lambda: our_images(ctx, args.scan, n, side, True, False))
            first[key]["ours_envelope_s"] = t / images_count
            t, (pat_env, pat_env_rec) = timed(lambda: theirs.images("envelope", n, side))
            first[key]["patato_envelope_s"] = t / images_count
            ours_plain_irf = our_images(ctx, args.scan, n, side, False, True)
            ours_env_irf = our_images(ctx, args.scan, n, side, True, True)
            pat_plain_irf, _ = theirs.images("plain", n, side, irf=True)
            pat_env_irf, _ = theirs.images("envelope", n, side, irf=True)
            # Our side with PATATO's band filter in place of ours.
            ours_plain_same = our_images(ctx, args.scan, n, side, False, False, spectrum=same_filter)
            ours_env_same = our_images(ctx, args.scan, n, side, True, False, spectrum=same_filter)
            das[key] = {
                "plain": compare_images(ours_plain, pat_plain),
                "envelope": compare_images(ours_env, pat_env),
                "plain_same_filter": compare_images(ours_plain_same, pat_plain),
                "envelope_same_filter": compare_images(ours_env_same, pat_env),
                "plain_both_with_impulse_response": compare_images(ours_plain_irf, pat_plain_irf),
                "envelope_both_with_impulse_response": compare_images(ours_env_irf, pat_env_irf),
                "envelope_ours_with_impulse_response_vs_patato_without": compare_images(ours_env_irf, pat_env),
                "patato_with_impulse_response_peak_over_without": float(np.abs(pat_plain_irf).max()
                                                                        / np.abs(pat_plain).max()),
            }
            if n == pixels[0]:
                # Both plain images against a NumPy delay-and-sum at the exact times of flight of
                # PATATO's own filtered signals (frame 0, first wavelength), delayed by `lag`
                # samples: the lag at the best NCC is where each side samples its signals.
                signals = theirs.signals(0, 0)
                lags = np.arange(-1.0, 1.0001, 0.25)
                ours_full = our_full_rate_plain(ctx, args.scan, n, side, same_filter)
                scores: Dict[str, List[float]] = {"ours": [], "ours_full_rate": [], "patato": []}
                for lag in lags:
                    ref = reference_das(signals, sensors, theirs_fs, speed, n, side, lag)
                    scores["ours"].append(ncc(ours_plain_same[0, 0], ref))
                    scores["ours_full_rate"].append(ncc(ours_full[0, 0], ref))
                    scores["patato"].append(ncc(pat_plain[0, 0], ref))
                reference: Dict[str, Any] = {"lags_samples": lags.tolist(), "ncc": scores}
                for who, v in scores.items():
                    k = int(np.clip(np.argmax(v), 1, len(v) - 2))
                    y0, y1, y2 = v[k - 1], v[k], v[k + 1]
                    bend = y0 - 2 * y1 + y2
                    best = lags[k] + (0.5 * (y0 - y2) / bend * 0.25 if bend < 0 else 0.0)
                    reference[f"{who}_lag_samples"] = float(best)
                    reference[f"{who}_ncc_at_zero_lag"] = float(v[int(np.argmin(np.abs(lags)))])
                das["reference"] = reference
                # PATATO again with its sensors moved out by the distance its lag stands for.
                out = -reference["patato_lag_samples"] * speed / theirs_fs
                moved = sensors3 * (1 + out / radius)
                pat_plain_moved, _ = theirs.images("plain", n, side, geometry=moved)
                das[key]["plain_same_filter_patato_lag_removed"] = compare_images(ours_plain_same, pat_plain_moved)
                das[key]["plain_full_rate_same_filter"] = compare_images(ours_full, pat_plain)
                das[key]["plain_full_rate_same_filter_patato_lag_removed"] = compare_images(ours_full,
                                                                                            pat_plain_moved)
                das[key]["patato_sensors_moved_out_m"] = out
        results["das"] = das
        results["first_call_per_image_s"] = first

        # sO2 at the first pixel count.
        n = pixels[0]
        ours_env_default = our_images(ctx, args.scan, n, side, True, True)  # korvex-recon's images
        ours_env_matched = our_images(ctx, args.scan, n, side, True, False)
        pat_env, pat_env_rec = theirs.images("envelope", n, side)
        pat_def, pat_def_rec = theirs.images("default", n, side)
        so2_results: Dict[str, Any] = {}
        mask_theirs_env = oxygenation.signal_mask(pat_env)
        mask_theirs_def = oxygenation.signal_mask(pat_def)
        so2_theirs_env = theirs.so2(pat_env_rec)
        so2_theirs_def = theirs.so2(pat_def_rec)
        for label, ours_images in (("ours_default", ours_env_default), ("ours_matched", ours_env_matched)):
            s, m = our_so2(ours_images, wavelengths)
            so2_results[f"{label}_vs_patato_envelope"] = so2_comparison(s, m, so2_theirs_env, mask_theirs_env,
                                                                        truth, n, side)
            so2_results[f"{label}_vs_patato_default"] = so2_comparison(s, m, so2_theirs_def, mask_theirs_def,
                                                                       truth, n, side)
        results["so2"] = so2_results

        # Timing, interleaved: DAS per image (warm) and the chain raw -> sO2 per frame.
        timing: Dict[str, Any] = {}
        for n in pixels:
            samples: Dict[str, List[float]] = {k: [] for k in ("ours_plain", "patato_plain", "ours_envelope",
                                                               "patato_envelope")}
            for _ in range(args.repeats):
                samples["ours_plain"].append(timed(lambda: our_images(ctx, args.scan, n, side, False, False))[0])
                samples["patato_plain"].append(timed(lambda: theirs.images("plain", n, side))[0])
                samples["ours_envelope"].append(timed(lambda: our_images(ctx, args.scan, n, side, True, False))[0])
                samples["patato_envelope"].append(timed(lambda: theirs.images("envelope", n, side))[0])
            row = {k: median(v) / images_count for k, v in samples.items()}
            row["ratio_plain"] = row["ours_plain"] / row["patato_plain"]
            row["ratio_envelope"] = row["ours_envelope"] / row["patato_envelope"]
            timing[f"das_per_image_s_{n}"] = row
        n = pixels[0]

        def ours_chain():
            images = our_images(ctx, args.scan, n, side, True, True)
            return our_so2(images, wavelengths)

        def patato_chain_envelope():
            _, rec = theirs.images("envelope", n, side)
            return theirs.so2(rec)

        def patato_chain_default():
            _, rec = theirs.images("default", n, side)
            return theirs.so2(rec)

        chain: Dict[str, List[float]] = {"ours": [], "patato_envelope": [], "patato_default": []}
        for _ in range(args.repeats):
            chain["ours"].append(timed(ours_chain)[0])
            chain["patato_envelope"].append(timed(patato_chain_envelope)[0])
            chain["patato_default"].append(timed(patato_chain_default)[0])
        row = {k: median(v) / frames for k, v in chain.items()}
        row["ratio_vs_envelope"] = row["ours"] / row["patato_envelope"]
        row["ratio_vs_default"] = row["ours"] / row["patato_default"]
        timing[f"chain_per_frame_s_{n}"] = row
        results["timing"] = timing

    # Model-based, each side in its own process.
    if not args.no_mbr:
        with open_scan(args.scan) as scan:
            _, rotation, _ = mirror_geometry(np.asarray(scan.sensors))
        mbr: Dict[str, Any] = {"pixels": args.mbr_pixels, "field_of_view_m": side, "ring_turned_by_rad": rotation}
        runs = [("ours", "mbr-ours:lsqr")]
        if damped_available():
            runs.append(("ours_damped", "mbr-ours:damped"))
        else:
            mbr["ours_damped"] = "not available: this package's ModelBased has no solver option"
        runs += [(f"patato_{k}it", f"mbr-patato:{k}") for k in args.mbr_patato_iterations.split(",") if k.strip()]
        images_by: Dict[str, np.ndarray] = {}
        for label, worker in runs:
            figures, images = spawn_worker(args, worker, folder, copy)
            if truth.available:
                figures.update(image_quality(images, truth, args.mbr_pixels, side, rotation, nw))
            mbr[label] = figures
            images_by[label] = images
        for label in images_by:
            if label.startswith("patato"):
                mbr[label]["vs_ours_damped"] = (compare_images(images_by["ours_damped"], images_by[label])
                                                if "ours_damped" in images_by else None)
            if label != "ours":
                mbr[label]["vs_ours"] = compare_images(images_by["ours"], images_by[label])
                mbr[label]["per_frame_ratio_ours_over_theirs"] = mbr["ours"]["per_frame_s"] / mbr[label]["per_frame_s"]
                mbr[label]["model_ratio_ours_over_theirs"] = mbr["ours"]["model_s"] / mbr[label]["model_s"]
        results["model_based"] = mbr

    report(results)
    if args.json:
        write_atomically(Path(args.json), json.dumps(results, indent=1))
    if temporary is not None:
        temporary.cleanup()
    return 0


def report(r: Dict[str, Any]) -> None:
    s = r["settings"]
    print(f"PATATO {r['patato_version']}: field of view {s['field_of_view_m'] * 1e3:g} mm, band "
          f"{BAND[0] / 1e6:g}-{BAND[1] / 1e6:g} MHz, PATATO time_factor {s['patato']['PreProcessor']['time_factor']}, "
          f"detector_factor 1; {s['images']} images")
    print("\n1. DAS images, ours vs PATATO (NCC per image: worst; registered: worst, offsets rows,cols)")
    print(f"{'n':>5} {'images':<52} {'NCC':>7} {'reg NCC':>8}  offsets")
    names = {"plain": "plain (bipolar), each its own band filter",
             "envelope": "envelope, each its own band filter",
             "plain_same_filter": "plain, PATATO's band filter both sides",
             "envelope_same_filter": "envelope, PATATO's band filter both sides",
             "plain_same_filter_patato_lag_removed": "plain, same filter, PATATO's lag taken out",
             "plain_full_rate_same_filter": "plain full-rate (deconvolve+backproject), same filter",
             "plain_full_rate_same_filter_patato_lag_removed": "plain full-rate, same filter, PATATO's lag out",
             "plain_both_with_impulse_response": "plain, both with impulse response",
             "envelope_both_with_impulse_response": "envelope, both with impulse response",
             "envelope_ours_with_impulse_response_vs_patato_without": "envelope, ours with IR, PATATO without"}
    for n, rows in r["das"].items():
        if n == "reference":
            continue
        for key, label in names.items():
            if key not in rows:
                continue
            c = rows[key]
            offsets = sorted({tuple(o) for o in c["offsets_px"]})
            print(f"{n:>5} {label:<52} {c['ncc_min']:7.4f} {c['registered_ncc_min']:8.4f}  {offsets}")
        print(f"{'':>5} PATATO's image peak with / without its impulse-response correction: "
              f"{rows['patato_with_impulse_response_peak_over_without']:.3g}")
    ref = r["das"].get("reference")
    if ref:
        print("      NumPy DAS at the exact times of flight of PATATO's filtered signals (image 0): best lag and NCC at lag 0")
        for who, label in (("ours", "ours (pipeline, q = 1)"), ("ours_full_rate", "ours full-rate"),
                           ("patato", "PATATO (time_factor 3)")):
            print(f"        {label:<24} {ref[who + '_lag_samples']:+.2f} samples   NCC {ref[who + '_ncc_at_zero_lag']:.4f}")
    print("\n2. sO2 (n = first pixel count), pixels both keep")
    print(f"{'ours vs PATATO':<34} {'pixels':>7} {'median |d|':>10} {'corr':>7}   spheres: truth ours/PATATO")
    for key, c in r["so2"].items():
        spheres = "  ".join(f"{sp['truth']:.2f}:{fmt(sp['ours'])}/{fmt(sp['theirs'])}" for sp in c.get("spheres", []))
        print(f"{key:<34} {c['pixels_both']:>7} {fmt(c.get('median_abs_difference'), 4):>10} "
              f"{fmt(c.get('correlation'), 4):>7}   {spheres}")
    print("\n3. Time (medians of interleaved repetitions)")
    print(f"{'':<34} {'ours ms':>9} {'PATATO ms':>10} {'ours/PATATO':>12}")
    for key, row in r["timing"].items():
        if key.startswith("das"):
            n = key.rsplit("_", 1)[1]
            print(f"{'DAS plain per image, n=' + n:<34} {row['ours_plain'] * 1e3:9.2f} {row['patato_plain'] * 1e3:10.2f} "
                  f"{row['ratio_plain']:12.3f}")
            print(f"{'DAS envelope per image, n=' + n:<34} {row['ours_envelope'] * 1e3:9.2f} "
                  f"{row['patato_envelope'] * 1e3:10.2f} {row['ratio_envelope']:12.3f}")
        else:
            n = key.rsplit("_", 1)[1]
            print(f"{'raw->sO2 per frame (PATATO env), n=' + n:<34} {row['ours'] * 1e3:9.2f} "
                  f"{row['patato_envelope'] * 1e3:10.2f} {row['ratio_vs_envelope']:12.3f}")
            print(f"{'raw->sO2 per frame (PATATO dflt), n=' + n:<34} {row['ours'] * 1e3:9.2f} "
                  f"{row['patato_default'] * 1e3:10.2f} {row['ratio_vs_default']:12.3f}")
    for n, row in r["first_call_per_image_s"].items():
        print(f"{'first call per image, n=' + n:<34} plain {row['ours_plain_s'] * 1e3:.1f} / "
              f"{row['patato_plain_s'] * 1e3:.1f} ms, envelope {row['ours_envelope_s'] * 1e3:.1f} / "
              f"{row['patato_envelope_s'] * 1e3:.1f} ms (ours / PATATO)")
    if "model_based" in r:
        m = r["model_based"]
        print(f"\n4. Model-based, n = {m['pixels']}, ring turned by {math.degrees(m['ring_turned_by_rad']):.3f} deg")
        print(f"{'':<14} {'model s':>8} {'ms/frame':>9} {'bg/p99':>8} {'ph.err':>7} {'RSS MB':>8} "
              f"{'NCC':>7} {'reg NCC':>8}  solver")
        for label, c in m.items():
            if not isinstance(c, dict):
                if label == "ours_damped":
                    print(f"{label:<14} {c}")
                continue
            vs = c.get("vs_ours")
            print(f"{label:<14} {c['model_s']:8.2f} {c['per_frame_s'] * 1e3:9.1f} "
                  f"{fmt(c.get('background_std_over_p99_median'), 4):>8} {fmt(c.get('phantom_error_median'), 3):>7} "
                  f"{c['max_rss_mb']:8.0f} {fmt(vs and vs['ncc_min'], 4):>7} "
                  f"{fmt(vs and vs['registered_ncc_min'], 4):>8}  {c['solver']}")
        for label, c in m.items():
            if isinstance(c, dict) and c.get("vs_ours_damped"):
                vs = c["vs_ours_damped"]
                print(f"{label:<14} against ours_damped: NCC {vs['ncc_min']:.4f}, registered {vs['registered_ncc_min']:.4f} "
                      f"at {sorted({tuple(o) for o in vs['offsets_px']})}")
        print("  (NCC columns: worst image against ours; bg/p99 and phantom error: medians over the images)")


def fmt(v: Optional[float], digits: int = 2) -> str:
    return "-" if v is None else f"{v:.{digits}f}"


if __name__ == "__main__":
    sys.exit(main())
