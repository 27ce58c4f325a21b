"""``korvex-recon``: reconstructs every frame of a recording and writes the images.

Reads raw data of shape (..., channels, samples) from an HDF5 file, a .npz archive or a .npy
array, reconstructs each leading index (or those ``--select`` picks) with the library's
raw-to-image pipeline, and writes into the output folder

    images.npy          float32 (selected leading shape..., n, n), indexed [row, col]
    axes.npz            x (per column) and y (per row) in metres, and the source index of
                        every image
    image_<i>_<j>.png   one figure per image, axes in millimetres, with a colour bar

Nothing is written until the inputs are checked, and every file is written under a temporary
name and renamed only when the whole run succeeded, so a failed run (a full disk included)
leaves no partial file and any earlier output as it was.  No output may be or replace an input.
Exit status: 0 done, 1 the library failed or a file could not be written, 2 bad arguments or
input.
"""
from __future__ import annotations

import argparse
import io
import os
import sys
import time
from pathlib import Path
from typing import List, Optional, Sequence, TextIO

import numpy as np

from . import __version__
from ._native import Error
from .context import Context
from .output_files import Staging, os_error_text, replaced_input
from .recording import RecordingError, open_recording, parse_selection

__all__ = ["main", "build_parser"]

_SENSOR_UNITS = {"m": 1.0, "mm": 1e-3, "um": 1e-6}


def build_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="korvex-recon",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description=(
            "Reconstruct optoacoustic images from a recording with korvexctcl's raw-to-image pipeline\n"
            "(conditioning, deconvolution with the sensor response, resampling, delay-and-sum\n"
            "back-projection onto an n x n image in the plane z = 0, on an OpenCL device)."
        ),
        epilog=(
            "Raw data are unsigned 16-bit samples (other integer types are converted when they fit),\n"
            "shape (..., channels, samples) with 151 ... 2048 samples from the laser shot on, at most\n"
            "1024 channels; every leading index (frames, wavelengths, ...) is one image.  The image is\n"
            "the square of side --fov centred on the origin, or the one --near/--far describe.\n\n"
            "example:\n"
            "  korvex-recon scan.h5 --raw /data/raw --sensors /geometry/sensors --impulse /geometry/impulse \\\n"
            "      --fs fs --c 1500 --f-low 1e6 --f-high 8e6 --fov 0.04 -n 200 --out recon/"
        ),
    )
    p.add_argument("input", help="the recording: an HDF5 file, a .npz archive, or a .npy array of the raw data")
    src = p.add_argument_group("datasets (HDF5 paths, .npz array names, or .npy files with a .npy input)")
    src.add_argument("--raw", default="raw", metavar="PATH",
                     help="raw data, (..., channels, samples) integer samples (default: %(default)s)")
    src.add_argument("--sensors", default="sensors", metavar="PATH",
                     help="sensor positions, N x 2 or N x 3, in --sensor-unit (default: %(default)s)")
    src.add_argument("--sensor-unit", choices=sorted(_SENSOR_UNITS), default="m",
                     help="unit of the sensor positions: metres, millimetres or micrometres (default: %(default)s)")
    src.add_argument("--impulse", metavar="PATH",
                     help="the sensor's electrical impulse response, 2030 samples at the sampling rate with lag 0 at "
                          "sample 1015; deconvolved when given")
    acq = p.add_argument_group("acquisition (a number, or the name of an HDF5 attribute: NAME on the raw dataset "
                               "or the root group, or /path@NAME; with .npz the name of a scalar array)")
    acq.add_argument("--fs", required=True, metavar="HZ|ATTR", help="sampling rate in hertz, e.g. 40e6")
    acq.add_argument("--c", "--speed-of-sound", dest="c", required=True, metavar="M/S|ATTR",
                     help="speed of sound in metres per second, e.g. 1500")
    acq.add_argument("--power", metavar="VALUE|PATH",
                     help="divide each image by this laser power: a number, or a dataset of the raw data's leading "
                          "shape (any unit; default: no division)")
    flt = p.add_argument_group("sensor response")
    flt.add_argument("--f-low", type=float, default=0.0, metavar="HZ",
                     help="high-pass cut-off in hertz, 4th-order Chebyshev I, zero phase; 0 = none (default)")
    flt.add_argument("--f-high", type=float, default=0.0, metavar="HZ",
                     help="low-pass cut-off in hertz, 8th-order Chebyshev I, zero phase; 0 = none (default)")
    img = p.add_argument_group("image")
    img.add_argument("-n", "--pixels", type=int, default=200, metavar="N",
                     help="image side in pixels (default: %(default)s)")
    img.add_argument("--fov", type=float, metavar="M",
                     help="side of the square image in metres, centred on the origin; the window of distances is "
                          "the sensors' mean distance from the origin -/+ half of it")
    img.add_argument("--near", type=float, metavar="M",
                     help="instead of --fov: smallest sensor-to-pixel distance of interest in metres")
    img.add_argument("--far", type=float, metavar="M",
                     help="with --near: largest distance in metres; the image side is far - near")
    img.add_argument("--q", type=float, default=1.0, metavar="Q",
                     help="resampled time samples per pixel (default: %(default)s)")
    run = p.add_argument_group("run")
    run.add_argument("--select", metavar="EXPR",
                     help="leading indices to reconstruct, NumPy-style per leading axis, e.g. '0:10,1' (frames 0-9 "
                          "of wavelength 1) or '5'; default: all")
    run.add_argument("--out", default="recon", metavar="DIR", help="output folder (default: %(default)s)")
    run.add_argument("--no-png", action="store_true", help="write no PNG figures")
    run.add_argument("--colormap", default="gray", metavar="NAME", help="matplotlib colour map (default: %(default)s)")
    run.add_argument("--device", metavar="NAME",
                     help="OpenCL device: gpu, cpu, accelerator, default, or the beginning of a device name")
    run.add_argument("--platform", metavar="NAME", help="the beginning of an OpenCL platform name")
    run.add_argument("--quiet", action="store_true", help="no progress bar")
    p.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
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


def _index_name(index: Sequence[int], lead: Sequence[int]) -> str:
    if not index:
        return "image.png"
    parts = [str(i).zfill(len(str(max(length - 1, 0)))) for i, length in zip(index, lead)]
    return "image_" + "_".join(parts) + ".png"


def _fail(message: str, status: int, bars: Sequence[_Progress] = ()) -> int:
    for bar in bars:
        bar.end_line()
    print(f"korvex-recon: error: {message}", file=sys.stderr)
    return status


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = build_parser().parse_args(argv)
    if args.fov is None and (args.near is None or args.far is None):
        return _fail("give --fov, or --near and --far (metres)", 2)
    if args.fov is not None and (args.near is not None or args.far is not None):
        return _fail("give either --fov or --near and --far, not both", 2)
    try:
        recording = open_recording(args.input, raw=args.raw, sensors=args.sensors, impulse=args.impulse,
                                   fs=args.fs, c=args.c, power=args.power,
                                   sensor_scale=_SENSOR_UNITS[args.sensor_unit])
    except RecordingError as e:
        return _fail(str(e), 2)
    except OSError as e:
        return _fail(os_error_text(e), 2)
    staging: Optional[Staging] = None
    bars: List[_Progress] = []
    try:
        with recording:
            selection = parse_selection(args.select, recording.lead)
            out = Path(args.out)
            if out.exists() and not out.is_dir():
                raise RecordingError(f"--out {args.out}: not a folder")
            names = ["images.npy", "axes.npz"]
            if not args.no_png:
                names += [_index_name(index, recording.lead) for index in selection.sources]
            clash = replaced_input(out, names, recording.files())
            if clash is not None:
                raise RecordingError(f"--out {args.out}: the output {clash[0]} would replace the input {clash[1]}; "
                                     f"choose another output folder")
            if not args.no_png:  # fail before the run, not after it
                import matplotlib

                if args.colormap not in matplotlib.colormaps:
                    raise RecordingError(f"--colormap: matplotlib has no colour map {args.colormap!r}")
            with Context(args.device, platform=args.platform) as ctx:
                if args.impulse is not None or args.f_low or args.f_high:
                    ctx.setup_response(recording.impulse, args.f_low, args.f_high, recording.fs)
                pipeline = ctx.pipeline(recording.sensors, recording.fs, recording.c, args.pixels, args.fov,
                                        near=args.near, far=args.far, q=args.q)
                # The first frame also checks the raw data's sizes before any file exists.
                sources = selection.sources
                first = pipeline(recording.frame(sources[0]), power=recording.power[sources[0]])
                n = pipeline.n
                staging = Staging(out)
                stack = staging.image_stack("images.npy", selection.shape, n)
                stack.append(first)
                progress = _Progress(len(sources), sys.stderr, not args.quiet, "reconstructing", done=1)
                bars.append(progress)
                image = first
                start = time.perf_counter()
                for k, index in enumerate(sources[1:], start=1):
                    image = pipeline(recording.frame(index), power=recording.power[index], out=image)
                    stack.append(image)
                    progress.update(k)
                elapsed = time.perf_counter() - start
                progress.update(len(sources))
            axes = io.BytesIO()
            np.savez(axes, x=pipeline.x, y=pipeline.y,
                     source_index=np.array(sources, dtype=np.int64).reshape(len(sources), len(recording.lead)))
            staging.write_file("axes.npz", axes.getvalue())
            timed = len(sources) - 1
            rate = f"{timed / elapsed:.1f} frames/s" if timed and elapsed > 0 else "one frame"
            print(f"reconstructed {len(sources)} image{'s' if len(sources) > 1 else ''} of {recording.channels} channels x {recording.samples} "
                  f"samples at {n} x {n} pixels (pitch {pipeline.pitch * 1e6:.1f} um): {rate}", flush=True)
            if not args.no_png:
                from .figures import image_figure, save_png

                start = time.perf_counter()
                figures = _Progress(len(sources), sys.stderr, not args.quiet, "figures")
                bars.append(figures)
                name = os.path.basename(args.input)
                for k, index in enumerate(sources):
                    title = f"{name} [{', '.join(map(str, index))}]" if index else name
                    fig = image_figure(stack.image(k), pipeline.pitch, title, args.colormap)
                    png = io.BytesIO()
                    save_png(fig, png)
                    staging.write_file(_index_name(index, recording.lead), png.getvalue())
                    figures.update(k + 1)
                print(f"drew {len(sources)} figure{'s' if len(sources) > 1 else ''} in {time.perf_counter() - start:.1f} s", flush=True)
            stack.finish()
            staging.commit()
        print(f"wrote {args.out}", flush=True)
        return 0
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
