"""Images of a scan on the square centred on the origin: the reconstruction the command-line
tool runs, for one raw image at a time or a whole scan.

The library's grid sits 1.5 (odd n) or 2 (even n) pixels off the centred one
(`geometry.pixel_axes`); `ImageMaker` hands it sensor positions moved by that offset
(`geometry.centred_sensors`), so that its images have their pixel centres at
`geometry.centred_axes`: from -side/2 to +side/2 in x and from +side/2 to -side/2 in y
(row 0 at the top).

Two kinds of image:

``envelope`` (default)
    The magnitude of the back-projected analytic signal (`envelope.envelope_reconstruct`):
    non-negative, one bright blob per absorber instead of the bipolar rims of a plain
    back-projection.  Needs one sensor position per channel.
``plain``
    The library's raw-to-image pipeline (``Context.pipeline``): the bipolar delay-and-sum
    image, over the window of distances near ... far.
"""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Callable, Dict, Iterable, List, Optional, Tuple

import numpy as np

from . import envelope as _envelope
from . import geometry

__all__ = ["ImageMaker", "ScanImages", "reconstruct_scan", "default_band"]


def default_band(fs: float) -> Tuple[float, float]:
    """The band the command uses when none is given: 1 MHz ... 8 MHz (the demo's, the band of
    a 5 MHz ring's elements), the upper edge kept below 0.4 fs."""
    return 1e6, min(8e6, 0.4 * fs)


class ImageMaker:
    """One n x n image of side `field_of_view` centred on the origin per raw (channels,
    samples) uint16 image.  `near`/`far` replace the field of view by a window of distances
    (the side is far - near); without them the window is the real sensors' mean distance from
    the origin -/+ side/2.  ``x``, ``y`` and ``pitch`` describe the images' pixels."""

    def __init__(self, ctx: Any, sensors: np.ndarray, fs: float, c: float, n: int,
                 field_of_view: Optional[float] = None, *, near: Optional[float] = None,
                 far: Optional[float] = None, envelope: bool = True, q: float = 1.0,
                 channels: Optional[int] = None) -> None:
        positions = np.asarray(sensors, dtype=np.float64)
        if positions.ndim != 2 or positions.shape[1] not in (2, 3):
            raise ValueError(f"sensor positions must be (N, 2) or (N, 3), got shape {positions.shape}")
        if field_of_view is not None:
            if near is not None or far is not None:
                raise ValueError("give either field_of_view or near and far, not both")
            near, far = geometry.window_for_field_of_view(positions, float(field_of_view))
        elif near is None or far is None:
            raise ValueError("give field_of_view, or near and far (metres)")
        n = int(n)
        if n < 2:
            raise ValueError(f"n must be at least 2, got {n}")
        self.ctx, self.fs, self.c, self.n, self.q = ctx, float(fs), float(c), n, float(q)
        self.near, self.far = float(near), float(far)
        self.field_of_view = self.far - self.near
        if not self.field_of_view > 0:
            raise ValueError(f"far ({self.far} m) must exceed near ({self.near} m)")
        self.pitch = self.field_of_view / (n - 1)
        self.envelope = bool(envelope)
        self.sensors = positions
        self.moved = geometry.centred_sensors(positions, n, self.pitch)
        self.x, self.y = geometry.centred_axes(n, self.pitch)
        if self.envelope:
            if channels is not None and channels != len(positions):
                raise ValueError(f"the envelope needs one sensor position per channel: {channels} channels, "
                                 f"{len(positions)} positions (plain images resample the channels)")
            # Rings in the plane z = 0 back-project in 2-D; all three coordinates switch the
            # library to 3-D.
            flat = positions.shape[1] == 2 or np.allclose(positions[:, 2], 0.0)
            self._bp_sensors = self.moved[:, :2] if flat else self.moved
            self._pipeline = None
        else:
            self._buffer: Optional[np.ndarray] = None
            # The window from the real positions; the moved ones only shift the grid.
            self._pipeline = ctx.pipeline(self.moved, self.fs, self.c, n, near=self.near, far=self.far, q=self.q)

    def extent(self, scale: float = 1.0) -> Tuple[float, float, float, float]:
        return geometry.centred_extent(self.n, self.pitch, scale)

    def __call__(self, raw: np.ndarray, power: float = 0.0, out: Optional[np.ndarray] = None) -> np.ndarray:
        """The image of one raw image, divided by `power` (its energy correction; 0 for none)."""
        if self._pipeline is not None:
            # The pipeline writes its images column by column (``empty_images``); into any
            # other array they are copied.
            self._buffer = self._pipeline(raw, power=power, out=self._buffer)
            if out is None:
                return self._buffer.copy()
            out[...] = self._buffer
            return out
        return _envelope.envelope_reconstruct(self.ctx, raw, self._bp_sensors, self.fs, self.c, self.n,
                                              self.field_of_view, power=power, out=out)


@dataclass
class ScanImages:
    """A scan's images: ``images`` float32 (leading shape of the selection..., n, n), their
    ``x``/``y`` pixel coordinates (metres, centred), the source ``indices`` of every image,
    the ``wavelengths`` (nm) of the wavelength axis or None, and the ``parameters`` used."""

    images: np.ndarray
    x: np.ndarray
    y: np.ndarray
    indices: List[Tuple[int, ...]]
    wavelengths: Optional[np.ndarray]
    parameters: Dict[str, Any] = field(default_factory=dict)


def reconstruct_scan(ctx: Any, scan: Any, *, envelope: bool = True, f_low: Optional[float] = None,
                     f_high: Optional[float] = None, deconvolve: bool = True,
                     indices: Optional[Iterable[Tuple[int, ...]]] = None,
                     on_image: Optional[Callable[[int, Tuple[int, ...], np.ndarray], None]] = None) -> ScanImages:
    """Reconstructs every image of an opened scan (`scan.open_scan`) on its field of view and
    pixel count (the file's geometry's defaults unless given to open_scan), each divided by its
    energy correction.

    f_low, f_high: the band in hertz (None: `default_band`); deconvolve: divide by the
    scan's impulse response when it has one.  indices: the leading indices to reconstruct
    (default all, in file order; the result is then (frames, wavelengths, n, n) for a scan of
    the toolkit's layout, else (len(indices), n, n)).  on_image(k, index, image) is called
    after each image.
    """
    from .scan import centred_impulse

    if scan.raw is None:
        raise ValueError(f"{scan.path} holds no raw data")
    band = default_band(scan.fs)
    f_low = band[0] if f_low is None else float(f_low)
    f_high = band[1] if f_high is None else float(f_high)
    impulse = centred_impulse(scan.impulse) if deconvolve and scan.impulse is not None else None
    ctx.setup_response(impulse, f_low, f_high, scan.fs)
    maker = ImageMaker(ctx, scan.sensors, scan.fs, scan.c, scan.n, scan.field_of_view, envelope=envelope,
                       channels=scan.channels)
    chosen = list(scan.indices()) if indices is None else [tuple(int(i) for i in ix) for ix in indices]
    shape = scan.lead if indices is None else (len(chosen),)
    images = np.empty(tuple(shape) + (maker.n, maker.n), np.float32)
    flat = images.reshape((-1, maker.n, maker.n))
    for k, index in enumerate(chosen):
        maker(scan.frame(index), power=scan.correction_of(index), out=flat[k])
        if on_image is not None:
            on_image(k, index, flat[k])
    parameters = {"fs": scan.fs, "c": scan.c, "field_of_view": maker.field_of_view, "n": maker.n,
                  "pitch": maker.pitch, "f_low": f_low, "f_high": f_high, "envelope": envelope,
                  "impulse": scan.sources.get("impulse", "none") if impulse is not None else "none",
                  "energy_correction": scan.sources.get("correction", "none")}
    wavelengths = scan.wavelengths if indices is None else None
    return ScanImages(images, maker.x, maker.y, chosen, wavelengths, parameters)
