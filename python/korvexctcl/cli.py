"""``korvex-recon``: reconstructs every image of a scan or recording and writes the results.

Two kinds of input:

scan
    An HDF5 file of the PATATO toolkit's layout (or IPASC, read by pacfish): everything the
    reconstruction needs comes from the file (sampling rate, speed of sound, geometry,
    impulse response, wavelengths, energy correction), the field of view and pixel count from
    the fitted ring (`scan.open_scan`).  ``korvex-recon SCAN`` needs no option.
recording
    Raw data of shape (..., channels, samples) in any HDF5 file, a .npz archive or a .npy array,
    with the datasets named by options (--raw, --sensors, --impulse, --fs, --c, --power); any
    HDF5 input given --raw is read so.

Options always override what the file says.  Every image is the envelope of the back-projected
analytic signal (--no-envelope: the plain, bipolar delay-and-sum image) on the square of side
--fov centred on the origin, pixel centres from -fov/2 to +fov/2, divided by its energy
correction.  With two or more wavelengths the images are unmixed into Hb and HbO2 and give sO2
and THb maps (`oxygenation`).

Outputs:

HDF5 (the default for an HDF5 input; ``--out NAME.h5``)
    One results file (default ``<input stem>_results.h5`` in the current folder) with the images,
    pixel axes, unmixed maps, sO2, THb and every parameter used (`results.write_results`;
    ``--layout patato`` for the toolkit's results layout), and the figures in the folder
    ``<results stem>_figures``.
.npy (the default for .npy/.npz input; ``--out DIR/`` or ``--format npy``)
    images.npy (float32, selected leading shape..., n, n), axes.npz (x, y in metres, the source
    index of every image), unmixed.npy/so2.npy/thb.npy when unmixed, and the figures.

Nothing is written until the inputs are checked, and every file is written under a temporary
name and renamed only when the whole run succeeded, so a failed or interrupted run (a full disk
included) leaves no partial file and any earlier output as it was.  No output may be or replace
an input.  Exit status: 0 done, 1 the library failed or a file could not be written, 2 bad
arguments or input, 130 interrupted.
"""
from __future__ import annotations

import argparse
import io
import os
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Sequence, TextIO, Tuple

import numpy as np

from . import __version__, distributed
from ._native import Error
from .context import Context
from .geometry import centred_axes
from .imaging import ImageMaker, default_band
from .output_files import Staging, os_error_text, replaced_input
from .recording import RecordingError, open_recording, parse_selection

__all__ = ["main", "build_parser"]

_SENSOR_UNITS = {"m": 1.0, "mm": 1e-3, "um": 1e-6}
_HDF5_OUT = (".h5", ".hdf5")
_RECORDING_PIXELS = 200


def build_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="korvex-recon",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description=(
            "Reconstruct optoacoustic images from a scan or recording with korvexctcl (conditioning,\n"
            "deconvolution with the sensor response, envelope of the back-projected analytic signal\n"
            "on an n x n image in the plane z = 0, on an OpenCL device), and with two or more\n"
            "wavelengths the blood oxygenation (sO2) and total haemoglobin (THb) maps.\n\n"
            "A scan in the PATATO toolkit's HDF5 layout (or IPASC) needs no option: the file gives\n"
            "the sampling rate, speed of sound, geometry, impulse response, wavelengths and energy\n"
            "correction, the ring gives the field of view and pixel count.  Any other recording is\n"
            "read with the datasets the options name.  Options always win over the file."
        ),
        epilog=(
            "Raw data are unsigned 16-bit samples (other integer types are converted when they fit),\n"
            "shape (..., channels, samples) with 151 ... 2048 samples from the laser shot on, at most\n"
            "1024 channels; every leading index (frames, wavelengths, ...) is one image.  The image is\n"
            "the square of side --fov centred on the origin: pixel centres from -fov/2 to +fov/2.\n\n"
            "examples:\n"
            "  korvex-recon scan.hdf5                      # -> scan_results.h5, scan_results_figures/\n"
            "  korvex-recon --info scan.hdf5               # what the file holds and what will be used\n"
            "  korvex-recon scan.hdf5 --fov 0.02 -n 267 --layout patato --out recon.h5\n"
            "  korvex-recon rec.h5 --raw /data/raw --sensors /geometry/sensors --impulse /geometry/impulse \\\n"
            "      --fs fs --c 1500 --f-low 1e6 --f-high 8e6 --fov 0.04 -n 200 --out recon/"
        ),
    )
    p.add_argument("input", help="the scan (PATATO or IPASC HDF5) or recording (HDF5, .npz, .npy)")
    p.add_argument("--info", action="store_true",
                   help="print what the file holds and what the reconstruction will use (defaults included), "
                        "and stop")
    src = p.add_argument_group("datasets (HDF5 paths, .npz array names, or .npy files with a .npy input); "
                               "given --raw, an HDF5 file is read as a recording with these names")
    src.add_argument("--raw", metavar="PATH",
                     help="raw data, (..., channels, samples) integer samples (default: the scan's raw_data; "
                          "for a recording: raw)")
    src.add_argument("--sensors", metavar="PATH",
                     help="sensor positions, N x 2 or N x 3, in --sensor-unit (default: the scan's GEOMETRY; for "
                          "a recording: sensors)")
    src.add_argument("--sensor-unit", choices=sorted(_SENSOR_UNITS), default="m",
                     help="unit of the --sensors positions: metres, millimetres or micrometres (default: %(default)s)")
    src.add_argument("--impulse", metavar="PATH",
                     help="the sensor's electrical impulse response, deconvolved (default: the scan's irf, lag 0 at "
                          "its middle sample; a recording's has 2030 samples at the sampling rate with lag 0 at "
                          "sample 1015)")
    src.add_argument("--no-impulse", action="store_true", help="do not deconvolve, band-limit only")
    acq = p.add_argument_group("acquisition (a number, or the name of an HDF5 attribute: NAME on the raw dataset "
                               "or the root group, or /path@NAME; with .npz the name of a scalar array)")
    acq.add_argument("--fs", metavar="HZ|ATTR",
                     help="sampling rate in hertz, e.g. 40e6 (default: the scan's fs; required for a recording)")
    acq.add_argument("--c", "--speed-of-sound", dest="c", metavar="M/S|ATTR",
                     help="speed of sound in metres per second, e.g. 1500 (default: the scan's speedofsound; "
                          "required for a recording)")
    acq.add_argument("--power", metavar="VALUE|PATH",
                     help="divide each image by this energy correction (laser power): a number, or a dataset of "
                          "the raw data's leading shape (default: the scan's OverallCorrectionFactor; a "
                          "recording: no division)")
    flt = p.add_argument_group("sensor response")
    flt.add_argument("--f-low", type=float, metavar="HZ",
                     help="high-pass cut-off in hertz, 4th-order Chebyshev I, zero phase; 0 = none (default: 1e6 "
                          "for a scan, 0 for a recording)")
    flt.add_argument("--f-high", type=float, metavar="HZ",
                     help="low-pass cut-off in hertz, 8th-order Chebyshev I, zero phase; 0 = none (default: 8e6 "
                          "(at most 0.4 fs) for a scan, 0 for a recording)")
    img = p.add_argument_group("image")
    img.add_argument("-n", "--pixels", type=int, metavar="N",
                     help="image side in pixels (default: for a scan the odd count nearest the field of view / "
                          f"75 um, 333 for 25 mm; for a recording {_RECORDING_PIXELS})")
    img.add_argument("--fov", type=float, metavar="M",
                     help="side of the square image in metres, centred on the origin: pixel centres from -fov/2 "
                          "to +fov/2 (default for a scan: 0.62 x the fitted ring's radius, to the mm; required "
                          "for a recording unless --near/--far); the window of distances is the sensors' mean "
                          "distance from the origin -/+ half of it")
    img.add_argument("--near", type=float, metavar="M",
                     help="instead of --fov: smallest sensor-to-pixel distance of interest in metres")
    img.add_argument("--far", type=float, metavar="M",
                     help="with --near: largest distance in metres; the image side is far - near")
    img.add_argument("--envelope", action=argparse.BooleanOptionalAction, default=True,
                     help="envelope images: the magnitude of the back-projected analytic signal, one bright blob "
                          "per absorber (default); --no-envelope: the plain bipolar delay-and-sum image")
    img.add_argument("--q", type=float, default=1.0, metavar="Q",
                     help="with --no-envelope: resampled time samples per pixel (default: %(default)s)")
    mbr = p.add_argument_group("model-based reconstruction (--method mbr: a ring of sensors in mirror pairs about "
                               "the y axis, e.g. N evenly spaced from pi/N - pi/2, in any channel order)")
    mbr.add_argument("--method", choices=("das", "mbr"), default="das",
                     help="das: back-projection (delay-and-sum, the envelope by default); mbr: least squares on "
                          "the ring's acoustic model, eight frames at a time, damped LSQR unless --non-negative "
                          "(default: %(default)s)")
    mbr.add_argument("--damping", type=float, metavar="LAMBDA",
                     help="with --method mbr: the damping lambda of every frame, >= 0, in the model's units "
                          "(default: 0.05 x the model's norm; 0: undamped LSQR)")
    mbr.add_argument("--non-negative", action="store_true",
                     help="with --method mbr: the non-negative solution (projected gradient from the damped one)")
    mbr.add_argument("--iterations", type=int, metavar="K",
                     help="with --method mbr: LSQR's iteration limit (default: 20)")
    oxy = p.add_argument_group("blood oxygenation (scans with two or more wavelengths)")
    oxy.add_argument("--unmix", metavar="NAMES",
                     help="unmix the images of each frame into these chromophores, comma-separated, e.g. Hb,HbO2 "
                          "(least squares with the molar extinction of Prahl/OMLC 1998; default: Hb,HbO2 for "
                          "a scan of two or more wavelengths)")
    oxy.add_argument("--so2", action=argparse.BooleanOptionalAction, default=None,
                     help="sO2 = HbO2 / (Hb + HbO2) and THb = Hb + HbO2 maps, with figures (default: on for a scan "
                          "of two or more wavelengths); --no-so2: no unmixing at all")
    oxy.add_argument("--mask-fraction", type=float, default=0.1, metavar="F",
                     help="sO2 and THb only where the mean envelope over the wavelengths reaches F times the "
                          "frame's largest (default: %(default)s, 20 dB); other pixels are NaN, grey in the figures")
    run = p.add_argument_group("output and run")
    run.add_argument("--out", metavar="FILE.h5|DIR",
                     help="a results file (.h5, .hdf5) or an output folder for .npy files (a name ending in / or "
                          "any name without an HDF5 suffix); default: <input stem>_results.h5 in the current "
                          "folder for HDF5 input, recon/ for .npy/.npz input")
    run.add_argument("--format", choices=("h5", "npy"),
                     help="h5: one results file; npy: images.npy and axes.npz in a folder (default: from --out, "
                          "else from the input)")
    run.add_argument("--layout", choices=("korvex", "patato"), default="korvex",
                     help="results file layout: ours, or the PATATO toolkit's results layout (default: %(default)s)")
    run.add_argument("--select", metavar="EXPR",
                     help="leading indices to reconstruct, NumPy-style per leading axis, e.g. '0:10,1' (frames 0-9 "
                          "of wavelength 1) or '5'; default: all")
    run.add_argument("--no-png", action="store_true", help="write no PNG figures")
    run.add_argument("--colormap", default="gray", metavar="NAME",
                     help="matplotlib colour map of the images (default: %(default)s)")
    run.add_argument("--device", metavar="NAME",
                     help="OpenCL device: gpu, cpu, accelerator, default, or the beginning of a device name")
    run.add_argument("--platform", metavar="NAME", help="the beginning of an OpenCL platform name")
    run.add_argument("--quiet", action="store_true", help="no progress bar")
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    # --workers / --scheduler: the scan's frames on the worker processes of a Dask cluster.
    distributed.add_arguments(p)
    return p


class _Progress:
    """A progress bar over frames on a terminal stream, redrawn at most ten times a second; the
    rate counts the frames done since the bar was made (`done` of them were done before)."""

    def __init__(self, total: int, stream: TextIO, enabled: bool, label: str, done: int = 0) -> None:
        self.total, self.stream, self.enabled, self.label = total, stream, enabled and total > 0, label
        self.first = done
        self.start = time.perf_counter()
        self.last_draw = 0.0
        self.line_open = False

    def update(self, done: int) -> None:
        if not self.enabled:
            return
        now = time.perf_counter()
        if done < self.total and now - self.last_draw < 0.1:
            return
        self.last_draw = now
        elapsed = now - self.start
        counted = done - self.first
        rate = f" {counted / elapsed:.1f} frames/s" if counted > 0 and elapsed > 0 else ""
        width = 30
        filled = width * done // self.total
        self.stream.write(f"\r{self.label} {done}/{self.total} [{'#' * filled}{'.' * (width - filled)}]{rate}")
        self.line_open = done < self.total
        if not self.line_open:
            self.stream.write("\n")
        self.stream.flush()

    def end_line(self) -> None:
        """Ends a bar left half-way, so that a message starts on a line of its own."""
        if self.line_open:
            self.stream.write("\n")
            self.stream.flush()
            self.line_open = False


def _index_name(index: Sequence[int], lead: Sequence[int], stem: str = "image") -> str:
    if not index:
        return f"{stem}.png"
    parts = [str(i).zfill(len(str(max(length - 1, 0)))) for i, length in zip(index, lead)]
    return f"{stem}_" + "_".join(parts) + ".png"


def _fail(message: str, status: int, bars: Sequence[_Progress] = ()) -> int:
    for bar in bars:
        bar.end_line()
    print(f"korvex-recon: error: {message}", file=sys.stderr)
    return status


# -- inputs --------------------------------------------------------------------------------

@dataclass
class _Input:
    """What the run reads, from a scan or a recording alike."""

    kind: str  # "scan" or "recording"
    path: str
    lead: Tuple[int, ...]
    channels: int
    samples: int
    sensors: np.ndarray
    fs: float
    c: float
    impulse: Optional[np.ndarray]  # 2030 samples, lag 0 at 1015
    frame: Callable[[Tuple[int, ...]], np.ndarray]
    power_of: Callable[[Tuple[int, ...]], float]
    files: List[str]
    close: Callable[[], None]
    wavelengths: Optional[np.ndarray] = None
    axis_names: Tuple[str, ...] = ()
    sources: Dict[str, str] = field(default_factory=dict)
    scan: Any = None
    field_of_view: Optional[float] = None
    n: Optional[int] = None


def _number(text: Optional[str]) -> Optional[float]:
    if text is None:
        return None
    try:
        return float(text)
    except ValueError:
        return None


def _input_kind(args: argparse.Namespace) -> str:
    path = args.input
    if Path(path).suffix.lower() in (".npy", ".npz") or args.raw is not None or not os.path.isfile(path):
        return "recording"
    try:
        import h5py

        from .scan import _detect

        if not h5py.is_hdf5(path):
            return "recording"
        return "scan" if _detect(path) in ("patato", "ipasc") else "recording"
    except Exception:  # a damaged file: the recording reader says what is wrong with it
        return "recording"


def _scan_values(path: str, args: argparse.Namespace) -> Dict[str, Any]:
    """The options that override a scan's values, read from the file where they name its
    datasets or attributes."""
    import h5py

    from .recording import _scalar

    overrides: Dict[str, Any] = {}
    with h5py.File(path, "r") as f:
        def dataset(name: str, what: str) -> np.ndarray:
            obj = f.get(name)
            if not isinstance(obj, h5py.Dataset):
                raise RecordingError(f"{what}: no dataset {name!r} in {path}")
            return np.asarray(obj[()])

        for key, given, what in (("fs", args.fs, "sampling rate"), ("c", args.c, "speed of sound")):
            if given is None:
                continue
            value = _number(given)
            if value is None:
                place, name = (given.rsplit("@", 1) if "@" in given else (None, given))
                places = [place or "/"] if place is not None else ["raw_data", "/"]
                for where in places:
                    obj = f.get(where)
                    if obj is not None and name in obj.attrs:
                        value = _scalar(obj.attrs[name], f"{what} (attribute {name} of {where})")
                        break
                else:
                    raise RecordingError(f"{what}: {given!r} is neither a number nor an attribute of "
                                         f"{' or '.join(places)}")
            overrides[key] = value
        if args.sensors is not None:
            overrides["sensors"] = dataset(args.sensors, "sensor geometry").astype(np.float64) * \
                _SENSOR_UNITS[args.sensor_unit]
        if args.impulse is not None:
            overrides["impulse"] = dataset(args.impulse, "impulse response")
        if args.power is not None:
            value = _number(args.power)
            overrides["correction"] = value if value is not None else dataset(args.power, "power")
    return overrides


def _open_scan(args: argparse.Namespace) -> _Input:
    from .scan import centred_impulse, open_scan

    overrides = _scan_values(args.input, args)
    scan = open_scan(args.input, field_of_view=args.fov, n=args.pixels, **overrides)
    try:
        if scan.raw is None:
            raise RecordingError(f"{args.input} holds no raw data (only results)")
        if scan.sensors is None:
            raise RecordingError(f"{args.input} has no sensor geometry: give --sensors")
        impulse = None
        if scan.impulse is not None and not args.no_impulse:
            impulse = centred_impulse(scan.impulse)
        axis_names = ("frame", "wavelength") if len(scan.lead) == 2 else tuple(f"axis {k}" for k in range(len(scan.lead)))
        return _Input("scan", args.input, scan.lead, scan.channels, scan.samples, scan.sensors, scan.fs, scan.c,
                      impulse, scan.frame, scan.correction_of, [args.input], scan.close, scan.wavelengths,
                      axis_names, dict(scan.sources), scan, scan.field_of_view, scan.n)
    except BaseException:
        scan.close()
        raise


def _open_recording(args: argparse.Namespace) -> _Input:
    if args.fs is None or args.c is None:
        missing = [o for o, v in (("--fs", args.fs), ("--c", args.c)) if v is None]
        raise RecordingError(f"a recording needs {' and '.join(missing)} (the sampling rate in Hz and the speed of "
                             f"sound in m/s, or the names of attributes holding them)")
    recording = open_recording(args.input, raw=args.raw or "raw", sensors=args.sensors or "sensors",
                               impulse=args.impulse, fs=args.fs, c=args.c, power=args.power,
                               sensor_scale=_SENSOR_UNITS[args.sensor_unit])
    impulse = None if args.no_impulse else recording.impulse
    sources = {"raw": args.raw or "raw", "sensors": args.sensors or "sensors", "fs": args.fs, "c": args.c}
    if args.impulse:
        sources["impulse"] = args.impulse
    if args.power:
        sources["correction"] = args.power
    return _Input("recording", args.input, recording.lead, recording.channels, recording.samples,
                  recording.sensors, recording.fs, recording.c, impulse, recording.frame,
                  lambda index: float(recording.power[index]), recording.files(), recording.close,
                  sources=sources, n=args.pixels or _RECORDING_PIXELS)


# -- settings --------------------------------------------------------------------------------

@dataclass
class _Settings:
    f_low: float
    f_high: float
    band_given: bool
    near: Optional[float]
    far: Optional[float]
    fov: Optional[float]
    n: int
    chromophores: Tuple[str, ...]
    so2: bool
    unmix_why: str
    out: Path
    format: str
    figures: Optional[Path]


def _settings(args: argparse.Namespace, source: _Input) -> _Settings:
    if args.fov is not None and (args.near is not None or args.far is not None):
        raise RecordingError("give either --fov or --near and --far, not both")
    if (args.near is None) != (args.far is None):
        raise RecordingError("give --near and --far together (metres)")
    fov = args.fov
    if fov is None and args.near is None:
        fov = source.field_of_view
        if fov is None:
            raise RecordingError("give --fov, or --near and --far (metres)")
    n = args.pixels if args.pixels is not None else source.n
    if args.pixels is None and source.kind == "scan" and args.near is not None:
        from .scan import default_pixels

        n = default_pixels(args.far - args.near)  # the scan's default pitch on the side given
    if source.kind == "scan":
        band = default_band(source.fs)
        f_low = band[0] if args.f_low is None else args.f_low
        f_high = band[1] if args.f_high is None else args.f_high
    else:
        f_low, f_high = args.f_low or 0.0, args.f_high or 0.0
    chromophores: Tuple[str, ...] = ()
    so2 = False
    why = "none"
    many = source.wavelengths is not None and source.wavelengths.size >= 2 and len(source.lead) == 2
    if args.so2 is False:
        why = "off (--no-so2)"
    elif args.unmix is not None:
        chromophores = tuple(s.strip() for s in args.unmix.split(",") if s.strip())
        so2 = bool(args.so2) or (args.so2 is None and {"hb", "hbo2"} <= {c.lower() for c in chromophores})
        why = "given"
    elif args.so2 or many:
        chromophores, so2 = ("Hb", "HbO2"), True
        why = "given" if args.so2 else "default for a scan of several wavelengths"
    if chromophores:
        if source.wavelengths is None or len(source.lead) != 2:
            raise RecordingError("--unmix and --so2 need a scan of (frames, wavelengths) with its wavelengths")
        from . import absorbers

        try:
            names = tuple(absorbers.canonical_name(c) for c in chromophores)
            absorbers.absorption(names, source.wavelengths)
        except ValueError as e:
            raise RecordingError(f"--unmix: {e}") from None
        if so2 and not {"Hb", "HbO2"} <= set(names):
            raise RecordingError("--so2 needs Hb and HbO2 among the --unmix chromophores")
        if len(source.wavelengths) < len(names):
            raise RecordingError(f"{len(names)} chromophores cannot be unmixed from {len(source.wavelengths)} "
                                 f"wavelengths")
        chromophores = names
    if not 0.0 <= args.mask_fraction <= 1.0:
        raise RecordingError(f"--mask-fraction must lie in 0 ... 1, got {args.mask_fraction}")

    hdf5_input = Path(source.path).suffix.lower() not in (".npy", ".npz")
    out_text = args.out
    fmt = args.format
    if fmt is None:
        if out_text is not None:
            is_folder = out_text.endswith(("/", os.sep)) or os.path.isdir(out_text)
            fmt = "h5" if (not is_folder and out_text.lower().endswith(_HDF5_OUT)) else "npy"
        else:
            fmt = "h5" if hdf5_input else "npy"
    stem = Path(source.path).stem
    if fmt == "h5":
        if out_text is None:
            out = Path(f"{stem}_results.h5")
        elif out_text.endswith(("/", os.sep)) or os.path.isdir(out_text):
            out = Path(out_text) / f"{stem}_results.h5"
        else:
            out = Path(out_text)
        figures = None if args.no_png else out.with_name(out.stem + "_figures")
    else:
        out = Path(out_text if out_text is not None else "recon")
        figures = None if args.no_png else out
    return _Settings(f_low, f_high, args.f_low is not None or args.f_high is not None, args.near, args.far, fov,
                     int(n), chromophores, so2, why, out, fmt, figures)


def _describe(source: _Input, s: _Settings, args: argparse.Namespace) -> str:
    impulse = "none (band-limiting only)" if source.impulse is None else \
        f"deconvolved ({source.sources.get('impulse', 'given')})"
    band = ("none" if not (s.f_low or s.f_high) else
            f"{s.f_low / 1e6:g} ... {s.f_high / 1e6:g} MHz (0: that side open)" if not (s.f_low and s.f_high) else
            f"{s.f_low / 1e6:g} ... {s.f_high / 1e6:g} MHz")
    band += "" if s.band_given or source.kind != "scan" else " (default)"
    side = s.fov if s.fov is not None else (s.far - s.near)  # type: ignore[operator]
    pitch = side / (s.n - 1)
    if args.method == "mbr":
        solver = "non-negative" if args.non_negative else "damped LSQR"
        damping = "0.05 x the model's norm" if args.damping is None else f"{args.damping:g}"
        image = f"model-based ({solver}, damping {damping}, {args.iterations or 20} iterations)"
    else:
        image = ("envelope of the back-projected analytic signal" if args.envelope else
                 "plain delay-and-sum (bipolar)") + ("" if args.envelope is not True else " (default)")
    settings = {
        "image": image,
        "grid": f"pixel centres {-side / 2 * 1e3:.3f} ... {side / 2 * 1e3:.3f} mm in x and y, pitch {pitch * 1e6:.1f} um",
        "band": band,
        "impulse response": impulse,
        "energy correction": "each image divided by " + source.sources["correction"] if "correction" in source.sources
        else "none",
        "oxygenation": (f"unmix {', '.join(s.chromophores)}" + (" -> sO2, THb" if s.so2 else "") + f" ({s.unmix_why}), "
                        f"mask below {args.mask_fraction:g} "
                        f"of each frame's peak") if s.chromophores else s.unmix_why,
        "output": (f"{s.out} ({'layout ' + args.layout})" if s.format == "h5" else f"folder {s.out} (.npy)"),
        "figures": str(s.figures) if s.figures is not None else "none",
    }
    if source.scan is not None:
        text = source.scan.describe(settings)
        if s.near is None:
            return text
        # --near/--far replace the field of view the scan's lines give.
        return text + f"\n  window of distances: {s.near * 1e3:g} ... {s.far * 1e3:g} mm (given): image side {side * 1e3:g} mm"
    lines = [f"file: {source.path}", "format: recording (datasets named by the options)",
             f"raw data: {' x '.join(map(str, source.lead + (source.channels, source.samples)))}",
             f"sampling rate: {source.fs / 1e6:g} MHz", f"speed of sound: {source.c:g} m/s",
             f"geometry: {len(source.sensors)} sensors", "will use:",
             f"  field of view: {side * 1e3:g} mm", f"  pixels: {s.n} x {s.n}"]
    lines += [f"  {k}: {v}" for k, v in settings.items()]
    return "\n".join(lines)


# -- the model-based images ----------------------------------------------------------------------

_MIRROR_TOLERANCE = 1e-4  # radians; and of the radius, for the circle and its centre


def _mirror_ring(sensors: np.ndarray, channels: int) -> Tuple[np.ndarray, np.ndarray, float]:
    """The model's angles, the channel of each of its projections and the radius of a ring
    whose sensors are the mirror ring's (``mirror_ring_angles``) in some channel order, centred
    on the origin in the plane z = 0; anything else raises RecordingError in one line."""
    from .model_based import mirror_ring_angles

    what = "--method mbr needs a ring of sensors in mirror pairs about the y axis, centred on the origin"
    p = np.asarray(sensors, dtype=np.float64)
    if len(p) != channels:
        raise RecordingError(f"{what}: {len(p)} sensor positions for {channels} channels")
    if p.shape[1] == 3 and not np.allclose(p[:, 2], 0.0, atol=1e-9):
        raise RecordingError(f"{what}: the sensors do not lie in the plane z = 0")
    distance = np.hypot(p[:, 0], p[:, 1])
    radius = float(distance.mean())
    if radius <= 0 or np.abs(distance - radius).max() > _MIRROR_TOLERANCE * radius:
        raise RecordingError(f"{what}: the GEOMETRY's sensors do not lie on one circle about the origin")
    if channels < 2 or channels % 2:
        raise RecordingError(f"{what}: the GEOMETRY has {channels} sensors, an odd count")
    model = mirror_ring_angles(channels)
    angles = np.arctan2(p[:, 1], p[:, 0])
    # The channel at each of the model's angles (the difference wrapped to -pi ... pi).
    gap = np.angle(np.exp(1j * (model[:, None] - angles[None, :])))
    order = np.argmin(np.abs(gap), axis=1)
    matched = np.abs(gap[np.arange(channels), order]) <= _MIRROR_TOLERANCE
    if not matched.all() or np.unique(order).size != channels:
        step = 360.0 / channels
        raise RecordingError(f"{what}: the GEOMETRY's {channels} sensors are not at the angles "
                             f"{180.0 / channels - 90.0:g} + {step:g} i degrees (a ring starting at 0 degrees has "
                             f"sensors on the y axis, which pair with no other); use --method das")
    return model, order, radius


class _ModelImages:
    """The images of --method mbr: the attributes of ImageMaker the run reads, and `images`,
    the images of the chosen sources in order, eight frames per device call."""

    def __init__(self, ctx: Context, source: "_Input", s: "_Settings", args: argparse.Namespace) -> None:
        angles, self.order, radius = _mirror_ring(source.sensors, source.channels)
        if args.damping is not None and not (np.isfinite(args.damping) and args.damping >= 0):
            raise RecordingError(f"--damping must be a finite value >= 0, got {args.damping}")
        if args.iterations is not None and not 1 <= args.iterations <= 100000:
            raise RecordingError(f"--iterations must lie in 1 ... 100000, got {args.iterations}")
        self.solver = "non_negative" if args.non_negative else "damped"
        self.damping = args.damping
        self.iterations = args.iterations or 0
        if s.fov is not None:
            window: Dict[str, Any] = {"field_of_view": s.fov}
        else:
            window = {"near": s.near, "far": s.far}
        self.model = ctx.mbr(angles, radius, source.fs, source.c, s.n, impulse=source.impulse, f_low=s.f_low,
                             f_high=s.f_high, **window)
        self.n, self.pitch = self.model.n, self.model.pitch
        self.near, self.far = self.model.near, self.model.far
        self.field_of_view = self.far - self.near
        self.x, self.y = centred_axes(self.n, self.pitch)
        self.radius = radius
        self.records: List[Any] = []

    def describe(self) -> str:
        name = "non-negative (projected gradient from damped LSQR)" if self.solver == "non_negative" else \
            "damped LSQR"
        damping = "0.05 x ||A||" if self.damping is None else f"{self.damping:g}"
        return f"{name}, damping {damping}, {self.iterations or 20} iterations"

    def images(self, source: "_Input", sources: Sequence[Tuple[int, ...]], stream: Optional[TextIO]):
        batches = (len(sources) + 7) // 8
        for b in range(batches):
            chosen = sources[8 * b:8 * b + 8]
            start = time.perf_counter()
            raw = np.stack([source.frame(index)[self.order] for index in chosen])
            power = [source.power_of(index) for index in chosen]
            images = self.model(raw, c=source.c, power=power, maxit=self.iterations, solver=self.solver,
                                damping=self.damping)
            self.records.append(self.model.last_solve)
            if stream is not None:
                record = self.model.last_solve
                stream.write(f"mbr batch {b + 1}/{batches}: images {8 * b + 1}-{8 * b + len(chosen)} of "
                             f"{len(sources)} in {time.perf_counter() - start:.2f} s, LSQR iterations "
                             f"{int(record.iterations.max())}, relative residual up to "
                             f"{float(record.relative_residual.max()):.3g}\n")
                stream.flush()
            for image in images:
                yield image

    def parameters(self) -> Dict[str, Any]:
        records = [r for r in self.records if r is not None]
        p: Dict[str, Any] = {"method": "mbr", "solver": self.solver, "ring_radius": self.radius,
                             "damping": "default (0.05 x model norm)" if self.damping is None else self.damping,
                             "iterations": self.iterations or 20,
                             "band": "the model's band: the sensor response divided out, flat below 0.8 x the "
                                     "model grid's Nyquist frequency, each frame at the model's times, each "
                                     "projection's mean removed",
                             "model_file": str(self.model.model_file) if self.model.model_file else "none"}
        if records:
            p["damping_used"] = np.concatenate([r.damping_used for r in records])
            p["lsqr_iterations"] = np.concatenate([r.iterations for r in records])
            p["relative_residual"] = np.concatenate([r.relative_residual for r in records])
            p["model_norm"] = max(r.model_norm for r in records)
        return p


# -- the run ---------------------------------------------------------------------------------

def _title(name: str, index: Tuple[int, ...], source: _Input) -> str:
    """The file, then the frame and the wavelength in nm (or the index along each axis)."""
    if not index:
        return name
    parts = []
    for axis, i in enumerate(index):
        label = source.axis_names[axis] if axis < len(source.axis_names) else f"axis {axis}"
        if label == "wavelength" and source.wavelengths is not None:
            parts.append(f"{source.wavelengths[i]:g} nm")
        else:
            parts.append(f"{label} {i}")
    return f"{name}: " + ", ".join(parts)


def _parameters(source: _Input, s: _Settings, args: argparse.Namespace, maker: Any,
                sources: List[Tuple[int, ...]]) -> Dict[str, Any]:
    from .results import sha256_of

    p: Dict[str, Any] = {
        "input_file": os.path.abspath(source.path),
        "input_sha256": sha256_of(source.path),
        "input_format": source.scan.format if source.scan is not None else "recording",
        "library_version": __version__,
        "fs": source.fs, "c": source.c,
        "field_of_view": maker.field_of_view, "n": maker.n, "pitch": maker.pitch,
        "near": maker.near, "far": maker.far,
        "grid": "centred: pixel centres from -field_of_view/2 to +field_of_view/2",
        "f_low": s.f_low, "f_high": s.f_high,
        "envelope": bool(args.envelope) and args.method == "das",
        "image": ("model-based: " + maker.describe() if isinstance(maker, _ModelImages) else
                  "envelope of the back-projected analytic signal" if args.envelope else "delay-and-sum"),
        "impulse": source.sources.get("impulse", "given") if source.impulse is not None else "none",
        "energy_correction": source.sources.get("correction", "none"),
        "sensors_source": source.sources.get("sensors", "given"),
        "sensors": source.sensors,
        "select": args.select if args.select else "all",
        "source_index": np.array(sources, dtype=np.int64).reshape(len(sources), len(source.lead)),
    }
    if isinstance(maker, _ModelImages):
        p.update(maker.parameters())
    elif not args.envelope:
        p["q"] = args.q
    if source.wavelengths is not None:
        p["wavelengths"] = source.wavelengths
    if s.chromophores:
        p["chromophores"] = list(s.chromophores)
        p["mask_fraction"] = args.mask_fraction
        p["spectra"] = "molar extinction of Hb and HbO2, Prahl/OMLC 1998 (korvexctcl.absorbers)"
    for key, value in source.sources.items():
        p.setdefault(f"source_{key}", value)
    return p


def _oxygenation(images: np.ndarray, wavelengths: np.ndarray, s: _Settings, fraction: float
                 ) -> Tuple[np.ndarray, Optional[np.ndarray], Optional[np.ndarray], np.ndarray]:
    from . import oxygenation

    c = oxygenation.unmix_chromophores(images, wavelengths, s.chromophores)
    mask = oxygenation.signal_mask(images, fraction=fraction)
    if not s.so2:
        return c, None, None, mask
    return (c, oxygenation.so2(c, s.chromophores, mask=mask), oxygenation.thb(c, s.chromophores, mask=mask), mask)


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = build_parser().parse_args(argv)
    if distributed.wanted(args):
        return distributed.run_from_args(args)
    kind = _input_kind(args)
    try:
        source = _open_scan(args) if kind == "scan" else _open_recording(args)
    except (RecordingError, ValueError) as e:
        return _fail(str(e), 2)
    except OSError as e:
        return _fail(os_error_text(e), 2)
    staging: Optional[Staging] = None
    bars: List[_Progress] = []
    try:
        try:
            s = _settings(args, source)
            if args.method == "mbr":
                _mirror_ring(source.sensors, source.channels)  # before any device or file
            elif args.damping is not None or args.non_negative or args.iterations is not None:
                raise RecordingError("--damping, --non-negative and --iterations need --method mbr")
            if args.info:
                print(_describe(source, s, args), flush=True)
                return 0
            selection = parse_selection(args.select, source.lead)
            if s.chromophores and len(selection.shape) != 2 and s.unmix_why.startswith("default"):
                # A selection of single frames or wavelengths: images only, as asked.
                s.chromophores, s.so2, s.unmix_why = (), False, "none (--select keeps no whole frames)"
            inputs = list(source.files)
            if s.format == "npy":
                if s.out.exists() and not s.out.is_dir():
                    raise RecordingError(f"--out {s.out}: not a folder")
            else:
                if s.out.is_dir():
                    raise RecordingError(f"--out {s.out}: a folder; name a results file (.h5)")
                if not s.out.parent.is_dir():
                    raise RecordingError(f"--out {s.out}: no folder {s.out.parent}")
                for given in inputs:
                    real = os.path.realpath(given)
                    if os.path.realpath(s.out) == real or (s.out.exists() and os.path.samefile(given, s.out)):
                        raise RecordingError(f"--out {s.out}: the output {s.out} would replace the input {given}; "
                                             f"choose another output name")
            figure_names: List[str] = []
            if s.figures is not None:
                figure_names = [_index_name(index, source.lead) for index in selection.sources]
                if s.chromophores:
                    frames = source.lead[0]
                    figure_names += [_index_name((f,), (frames,), stem) for f in range(frames)
                                     for stem in (("so2", "thb") if s.so2 else ())]
            if s.format == "npy":
                names = ["images.npy", "axes.npz"] + figure_names
                if s.chromophores:
                    names += ["unmixed.npy"] + (["so2.npy", "thb.npy"] if s.so2 else [])
                clash = replaced_input(s.out, names, inputs)
                if clash is not None:
                    raise RecordingError(f"--out {args.out}: the output {clash[0]} would replace the input {clash[1]}; "
                                         f"choose another output folder")
            elif s.figures is not None:
                clash = replaced_input(s.figures, figure_names, inputs)
                if clash is not None:
                    raise RecordingError(f"figures {s.figures}: the output {clash[0]} would replace the input "
                                         f"{clash[1]}; choose another --out")
            if s.figures is not None:  # fail before the run, not after it
                import matplotlib

                if args.colormap not in matplotlib.colormaps:
                    raise RecordingError(f"--colormap: matplotlib has no colour map {args.colormap!r}")
            unmixing = bool(s.chromophores)
            if unmixing and (len(selection.shape) != 2):
                raise RecordingError("--unmix/--so2 need whole frames of several wavelengths: --select must keep "
                                     "the frame and wavelength axes (slices, not single indices), or give --no-so2")
            wavelengths = None
            if source.wavelengths is not None and len(source.lead) == 2:
                wavelengths = source.wavelengths[sorted({index[1] for index in selection.sources})]
                if unmixing and wavelengths.size < len(s.chromophores):
                    raise RecordingError(f"{len(s.chromophores)} chromophores cannot be unmixed from the "
                                         f"{wavelengths.size} wavelengths selected")
            with Context(args.device, platform=args.platform) as ctx:
                if source.impulse is not None or s.f_low or s.f_high:
                    ctx.setup_response(source.impulse, s.f_low, s.f_high, source.fs)
                sources = selection.sources
                produced = None
                maker: Any
                if args.method == "mbr":
                    maker = _ModelImages(ctx, source, s, args)
                    begun = time.perf_counter()
                    produced = maker.images(source, sources, None if args.quiet else sys.stderr)
                else:
                    maker = ImageMaker(ctx, source.sensors, source.fs, source.c, s.n, s.fov, near=s.near,
                                       far=s.far, envelope=args.envelope, q=args.q, channels=source.channels)
                # The first image (for mbr its batch) also checks the raw data's sizes before any
                # file exists.
                if produced is not None:
                    first = next(produced)
                else:
                    first = maker(source.frame(sources[0]), power=source.power_of(sources[0]))
                n = maker.n
                stack: Any
                if s.format == "npy":
                    staging = Staging(s.out)
                    stack = staging.image_stack("images.npy", selection.shape, n)
                    stack.append(first)
                    images = None
                else:
                    images = np.empty(tuple(selection.shape) + (n, n), np.float32)
                    flat = images.reshape((-1, n, n))
                    flat[0] = first
                # mbr reports each batch on a line of its own.
                progress = _Progress(len(sources), sys.stderr, not args.quiet and produced is None, "reconstructing",
                                     done=1)
                bars.append(progress)
                image = first
                start = time.perf_counter() if produced is None else begun
                for k, index in enumerate(sources[1:], start=1):
                    if produced is not None:
                        image = next(produced)
                        if images is None:
                            stack.append(image)
                        else:
                            flat[k] = image
                    elif images is None:
                        image = maker(source.frame(index), power=source.power_of(index), out=image)
                        stack.append(image)
                    else:
                        maker(source.frame(index), power=source.power_of(index), out=flat[k])
                    progress.update(k)
                elapsed = time.perf_counter() - start
                progress.update(len(sources))
            timed = len(sources) - 1 if args.method == "das" else len(sources)
            rate = f"{timed / elapsed:.1f} frames/s" if timed and elapsed > 0 else "one frame"
            what = ("model-based, " + maker.describe() if args.method == "mbr" else
                    "envelope" if args.envelope else "delay-and-sum")
            print(f"reconstructed {len(sources)} image{'s' if len(sources) > 1 else ''} of {source.channels} channels "
                  f"x {source.samples} samples at {n} x {n} pixels ({what}, pitch {maker.pitch * 1e6:.1f} um, x and y "
                  f"from {maker.x[0] * 1e3:.3f} to {maker.x[-1] * 1e3:.3f} mm): {rate}", flush=True)

            def image_of(k: int) -> np.ndarray:
                return stack.image(k) if images is None else flat[k]

            unmixed = so2 = thb = None
            if unmixing:
                stackview = images if images is not None else \
                    np.stack([image_of(k) for k in range(len(sources))]).reshape(tuple(selection.shape) + (n, n))
                unmixed, so2, thb, _ = _oxygenation(stackview, wavelengths, s, args.mask_fraction)  # type: ignore[arg-type]
                if so2 is not None:
                    finite = so2[np.isfinite(so2)]
                    middle = f"median {np.median(finite):.3f}" if finite.size else "no pixel above the mask"
                    print(f"unmixed {', '.join(s.chromophores)} at {', '.join(f'{w:g}' for w in wavelengths)} nm "  # type: ignore[union-attr]
                          f"(least squares); sO2 over {finite.size} pixels above the mask: {middle}", flush=True)
                else:
                    print(f"unmixed {', '.join(s.chromophores)}", flush=True)

            if s.format == "npy":
                assert staging is not None
                axes = io.BytesIO()
                np.savez(axes, x=maker.x, y=maker.y,
                         source_index=np.array(sources, dtype=np.int64).reshape(len(sources), len(source.lead)))
                staging.write_file("axes.npz", axes.getvalue())
                for file_name, data in (("unmixed.npy", unmixed), ("so2.npy", so2), ("thb.npy", thb)):
                    if data is not None:
                        buffer = io.BytesIO()
                        np.save(buffer, np.asarray(data, dtype=np.float32))
                        staging.write_file(file_name, buffer.getvalue())

            figure_staging: Optional[Staging] = None
            if s.figures is not None:
                from .figures import image_figure, save_png, so2_figure, thb_figure

                if s.format == "npy":
                    figure_staging = staging
                else:
                    figure_staging = Staging(s.figures)
                    staging = figure_staging
                start = time.perf_counter()
                total = len(sources) + (2 * source.lead[0] if so2 is not None else 0)
                figures = _Progress(total, sys.stderr, not args.quiet, "figures")
                bars.append(figures)
                name = os.path.basename(source.path)
                drawn = 0

                def put(file_name: str, fig: Any) -> None:
                    nonlocal drawn
                    png = io.BytesIO()
                    save_png(fig, png)
                    figure_staging.write_file(file_name, png.getvalue())  # type: ignore[union-attr]
                    drawn += 1
                    figures.update(drawn)

                for k, index in enumerate(sources):
                    put(_index_name(index, source.lead),
                        image_figure(image_of(k), maker.pitch, _title(name, index, source), args.colormap,
                                     x=maker.x, y=maker.y,
                                     envelope=True if args.envelope and args.method == "das" else None))
                if so2 is not None and thb is not None:
                    frames_selected = sorted({index[0] for index in sources})
                    base = (images if images is not None else stackview).mean(axis=1)
                    for j, f in enumerate(frames_selected):
                        where = f"{name}: frame {f}"
                        put(_index_name((f,), (source.lead[0],), "so2"),
                            so2_figure(so2[j], base[j], maker.pitch, f"sO2, {where}", x=maker.x, y=maker.y))
                        put(_index_name((f,), (source.lead[0],), "thb"),
                            thb_figure(thb[j], base[j], maker.pitch, f"THb, {where}", x=maker.x, y=maker.y))
                print(f"drew {drawn} figure{'s' if drawn != 1 else ''} in {time.perf_counter() - start:.1f} s",
                      flush=True)

            if s.format == "npy":
                stack.finish()
                staging.commit()
                print(f"wrote {args.out if args.out is not None else s.out}", flush=True)
            else:
                from .results import write_results

                parameters = _parameters(source, s, args, maker, sources)
                write_results(s.out, images, maker.x, maker.y, parameters, unmixed=unmixed, so2=so2, thb=thb,
                              layout=args.layout, chromophores=s.chromophores or None)
                if staging is not None:
                    staging.commit()
                print(f"wrote {s.out}" + (f" and {s.figures}/" if s.figures is not None else ""), flush=True)
            return 0
        finally:
            source.close()
    except (RecordingError, ValueError) as e:
        return _fail(str(e), 2, bars)
    except Error as e:
        return _fail(str(e), 1, bars)
    except OSError as e:
        return _fail(os_error_text(e), 1, bars)
    except KeyboardInterrupt:
        return _fail("interrupted", 130, bars)
    finally:
        if staging is not None and staging.pending:
            staging.discard()
