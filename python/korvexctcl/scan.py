"""Scans on disk: a recording with everything the file says about it, read one image at a time.

`open_scan` recognises three kinds of file:

``patato``
    The HDF5 layout of the PATATO toolkit.  Root attributes ``fs`` (Hz) and ``speedofsound``
    (m/s), also found as attributes of ``raw_data``; ``raw_data`` uint16 (frames, wavelengths,
    channels, samples); ``GEOMETRY`` (channels, 3) sensor positions in metres; ``irf``
    (samples,) the impulse response with its peak near the middle; ``wavelengths`` (nm);
    ``OverallCorrectionFactor`` (frames, wavelengths), the energy correction each image is
    divided by; per-image records ``timestamp``, ``TEMPERATURE``, ``Z-POS``, ``RUN``,
    ``REPETITION`` (frames, wavelengths); and results under ``recons/<algorithm>/<k>``,
    ``unmixed/...``, ``so2/...``, ``thb/...`` with their attributes.  A file holding only
    results (as `results.write_results(layout="patato")` writes) opens too, without raw data.
``ipasc``
    The IPASC data-exchange HDF5 format, read by IPASC's own reader, pacfish (the optional
    extra ``pip install korvexctcl[ipasc]``).  pacfish reads the whole time series at once;
    it is shown here as (measurements, wavelengths, detectors, samples).
``generic``
    Any HDF5 file whose datasets and attributes the caller names (``names=``).

The file is only ever opened for reading.  Keyword overrides (``fs``, ``c``, ``sensors``,
``impulse``, ``wavelengths``, ``correction``, ``field_of_view``, ``n``) always win over what
the file says; `Scan.sources` tells where every value came from.

Default image: the field of view and the pixel count follow from the geometry when not given.

* field of view = 0.62 x the ring's radius, rounded to the millimetre: 25 mm for the common
  256-element ring of 40.5 mm radius, the field of view its users are used to, and as a
  fraction of the radius the same choice for other rings.  The square's corners then lie
  0.44 R from the centre, well inside the disc of radius R cos 45 deg = 0.71 R that lies
  wholly between a 270-degree arc and the chord across its gap: every line through a pixel
  there meets the arc, so no edge of the object is invisible to the sensors (the
  limited-view artefacts are smallest).
* pixels = the odd count nearest to field of view / 75 um (333 for 25 mm).  75 um is half
  the acoustic wavelength at 10 MHz in water (1500 m/s / 10 MHz / 2), the upper end of the
  band such sensors pass, so the image samples the finest detail the signals carry; an odd
  count gives the image a middle row and column.
"""
from __future__ import annotations

import math
import os
from dataclasses import dataclass, field
from typing import Any, Dict, Iterator, List, Mapping, Optional, Tuple, Union

import numpy as np

__all__ = ["ScanError", "Scan", "StoredResult", "RingGeometry", "open_scan", "ring_geometry",
           "default_field_of_view", "default_pixels", "centred_impulse", "PER_IMAGE_RECORDS", "RESULT_GROUPS",
           "IPASC_EXTRA"]

PER_IMAGE_RECORDS = ("timestamp", "TEMPERATURE", "Z-POS", "RUN", "REPETITION")
RESULT_GROUPS = ("recons", "unmixed", "so2", "thb")
IPASC_EXTRA = "pip install korvexctcl[ipasc]"
OVERRIDES = ("fs", "c", "sensors", "impulse", "wavelengths", "correction", "field_of_view", "n")
NAMES = ("raw", "sensors", "impulse", "wavelengths", "correction", "fs", "c")

# The default image (see the module's text).
FIELD_OF_VIEW_PER_RADIUS = 0.62
DEFAULT_PITCH = 75e-6  # m


class ScanError(ValueError):
    """The file cannot be read as a scan as asked (missing file, dataset or value, wrong shape,
    reader not installed)."""


# -- geometry ---------------------------------------------------------------------------------

@dataclass(frozen=True)
class RingGeometry:
    """A circle fitted to the sensors (in the x-y plane): centre and radius in metres, and the
    arc the elements cover in degrees (the angle from the first element centre to the last,
    plus one angular pitch: half a pitch at each end; 360 for a closed ring)."""

    count: int
    centre: Tuple[float, float]
    radius: float
    arc_degrees: float
    pitch_degrees: float
    rms_deviation: float  # of the sensors from the circle, metres


def ring_geometry(sensors: np.ndarray) -> RingGeometry:
    """Fits a circle to the x and y of `sensors` ((N, 2) or (N, 3), N >= 3) by algebraic least
    squares (x^2 + y^2 = 2 a x + 2 b y + k) and measures the arc the elements span about it."""
    p = np.asarray(sensors, dtype=np.float64)
    if p.ndim != 2 or p.shape[1] not in (2, 3) or p.shape[0] < 3:
        raise ScanError(f"sensor positions must be (N >= 3, 2 or 3), got shape {p.shape}")
    x, y = p[:, 0], p[:, 1]
    A = np.stack([2 * x, 2 * y, np.ones_like(x)], axis=1)
    (a, b, k), *_ = np.linalg.lstsq(A, x * x + y * y, rcond=None)
    radius = math.sqrt(max(k + a * a + b * b, 0.0))
    distance = np.hypot(x - a, y - b)
    angles = np.sort(np.mod(np.arctan2(y - b, x - a), 2 * np.pi))
    gaps = np.diff(np.concatenate([angles, angles[:1] + 2 * np.pi]))
    pitch = float(np.median(gaps))
    widest = float(gaps.max())
    arc = 2 * np.pi if widest <= 1.5 * pitch else 2 * np.pi - widest + pitch
    return RingGeometry(len(p), (float(a), float(b)), radius, math.degrees(arc), math.degrees(pitch),
                        float(np.sqrt(np.mean((distance - radius) ** 2))))


def default_field_of_view(radius: float) -> float:
    """0.62 x the ring radius rounded to the millimetre (at least 1 mm), in metres."""
    return max(round(FIELD_OF_VIEW_PER_RADIUS * radius * 1e3), 1) * 1e-3


def default_pixels(field_of_view: float, pitch: float = DEFAULT_PITCH) -> int:
    """The odd pixel count nearest to field_of_view / pitch (at least 3)."""
    return max(2 * int(round((field_of_view / pitch - 1) / 2)) + 1, 3)


def centred_impulse(impulse: np.ndarray, length: int = 2030, lag0: Optional[int] = None) -> np.ndarray:
    """`impulse` moved onto `length` samples with its lag 0 at sample length // 2, as the
    library's response set-up takes it (2030 samples, lag 0 at 1015).

    The impulse's own lag 0 is `lag0`, by default its middle sample, len // 2 (a recorded
    impulse response is stored centred, its peak near the middle); samples falling outside
    are cut, missing ones are zero.
    """
    h = np.asarray(impulse, dtype=np.float64).reshape(-1)
    if h.size == 0 or not np.isfinite(h).all():
        raise ScanError("the impulse response is empty or holds NaN or infinite values")
    lag0 = h.size // 2 if lag0 is None else int(lag0)
    out = np.zeros(int(length))
    shift = length // 2 - lag0  # out[k + shift] = h[k]
    lo, hi = max(0, -shift), min(h.size, length - shift)
    if lo < hi:
        out[lo + shift:hi + shift] = h[lo:hi]
    return out


# -- stored results ---------------------------------------------------------------------------

@dataclass(frozen=True)
class StoredResult:
    """One result dataset of the file (``group/algorithm/key``), read only when asked."""

    name: str
    shape: Tuple[int, ...]
    dtype: np.dtype
    attrs: Dict[str, Any]

    @property
    def group(self) -> str:
        return self.name.split("/")[0]


def _attr_value(v: Any) -> Any:
    if isinstance(v, bytes):
        return v.decode("utf-8", "replace")
    if isinstance(v, np.ndarray) and v.dtype.kind in "SO":
        return [x.decode("utf-8", "replace") if isinstance(x, bytes) else x for x in v.tolist()]
    if isinstance(v, np.generic):
        return v.item()
    return v


# -- the scan ---------------------------------------------------------------------------------

def _fmt_hz(f: float) -> str:
    return f"{f / 1e6:g} MHz"


@dataclass
class Scan:
    """An opened scan.  Raw data stays in the file until `frame` reads one image of it.

    Attributes (SI units): ``format`` ("patato", "ipasc", "generic"); ``path``; ``raw`` (the
    lazy dataset, None for a file of results only); ``fs`` (Hz), ``c`` (m/s); ``sensors``
    (channels, 3) or (channels, 2) metres; ``impulse`` (samples,) or None; ``wavelengths``
    (nm) or None; ``correction`` (leading shape, each image divided by its entry) or None;
    ``records`` per-image arrays by name; ``results`` the stored results by name; ``sources``
    where each value came from.
    """

    format: str
    path: str
    raw: Any
    fs: Optional[float]
    c: Optional[float]
    sensors: Optional[np.ndarray]
    impulse: Optional[np.ndarray] = None
    wavelengths: Optional[np.ndarray] = None
    correction: Optional[np.ndarray] = None
    records: Dict[str, np.ndarray] = field(default_factory=dict)
    results: Dict[str, StoredResult] = field(default_factory=dict)
    sources: Dict[str, str] = field(default_factory=dict)
    field_of_view_override: Optional[float] = None
    n_override: Optional[int] = None
    _file: Any = None

    # shape -----------------------------------------------------------------------------------
    @property
    def shape(self) -> Optional[Tuple[int, ...]]:
        """Shape of the raw data, (frames, wavelengths, channels, samples) for the toolkit's
        layout and IPASC; None without raw data."""
        return None if self.raw is None else tuple(int(v) for v in self.raw.shape)

    @property
    def lead(self) -> Tuple[int, ...]:
        """The leading shape: one image per index."""
        shape = self.shape
        return () if shape is None else shape[:-2]

    @property
    def channels(self) -> int:
        return self._require_raw()[-2]

    @property
    def samples(self) -> int:
        return self._require_raw()[-1]

    def __len__(self) -> int:
        return int(np.prod(self.lead)) if self.raw is not None else 0

    def _require_raw(self) -> Tuple[int, ...]:
        if self.raw is None:
            raise ScanError(f"{self.path} holds no raw data (only results)")
        return self.shape  # type: ignore[return-value]

    # reading ---------------------------------------------------------------------------------
    def frame(self, index: Union[int, Tuple[int, ...]]) -> np.ndarray:
        """The (channels, samples) uint16 raw data of one image: `index` is a tuple into the
        leading shape (frame, wavelength), or a flat image number."""
        lead = self.lead
        self._require_raw()
        if isinstance(index, (int, np.integer)):
            if not 0 <= int(index) < len(self):
                raise IndexError(f"image {index} is out of range for {len(self)} images")
            index = tuple(int(i) for i in np.unravel_index(int(index), lead)) if lead else ()
        index = tuple(int(i) for i in index)
        if len(index) != len(lead) or any(not 0 <= i < s for i, s in zip(index, lead)):
            raise IndexError(f"index {index} does not address an image of leading shape {lead}")
        data = np.asarray(self.raw[index] if index else self.raw[()])
        if data.dtype != np.uint16:
            if not np.issubdtype(data.dtype, np.integer):
                raise ScanError(f"raw image {list(index)} holds {data.dtype}, not integer samples")
            if data.size and (data.min() < 0 or data.max() > 65535):
                raise ScanError(f"raw image {list(index)} holds values outside 0 ... 65535")
            data = data.astype(np.uint16)
        return np.ascontiguousarray(data)

    frames = frame  # the name the command's code may prefer

    def indices(self) -> Iterator[Tuple[int, ...]]:
        """Every leading index, in file order."""
        if self.raw is None:
            return iter(())
        return iter(np.ndindex(*self.lead)) if self.lead else iter([()])

    def __iter__(self) -> Iterator[Tuple[Tuple[int, ...], np.ndarray]]:
        """(index, raw image) for every image, read one at a time."""
        for index in self.indices():
            yield index, self.frame(index)

    def correction_of(self, index: Tuple[int, ...]) -> float:
        """The energy correction image `index` is to be divided by (1 without one)."""
        if self.correction is None:
            return 1.0
        return float(self.correction[tuple(index)])

    def read_result(self, name: str) -> np.ndarray:
        """The stored result `name` (a key of `results`, e.g. "recons/Backprojection/0")."""
        if name not in self.results:
            raise ScanError(f"no stored result {name!r} in {self.path} (it has: {', '.join(self.results) or 'none'})")
        if self._file is None:
            raise ScanError(f"{self.path} is closed")
        return np.asarray(self._file[name][()])

    # defaults --------------------------------------------------------------------------------
    @property
    def geometry(self) -> Optional[RingGeometry]:
        if self.sensors is None or len(self.sensors) < 3:
            return None
        return ring_geometry(self.sensors)

    @property
    def field_of_view(self) -> Optional[float]:
        """The image side in metres: the override, else the default from the geometry."""
        if self.field_of_view_override is not None:
            return self.field_of_view_override
        g = self.geometry
        return None if g is None else default_field_of_view(g.radius)

    @property
    def n(self) -> Optional[int]:
        """Pixels per image side: the override, else the default from the field of view."""
        if self.n_override is not None:
            return self.n_override
        fov = self.field_of_view
        return None if fov is None else default_pixels(fov)

    # text ------------------------------------------------------------------------------------
    def describe(self, settings: Optional[Mapping[str, Any]] = None) -> str:
        """What ``korvex-recon --info`` prints: the file's contents and what will be used.
        `settings`: further lines for the "will use" part (name -> value), e.g. the filters."""
        names = {"patato": "PATATO HDF5", "ipasc": "IPASC HDF5 (read by pacfish)", "generic": "HDF5 (datasets named by the caller)"}
        lines = [f"file: {self.path}", f"format: {names.get(self.format, self.format)}"]
        src = self.sources
        if self.raw is None:
            lines.append("raw data: none (results only)")
        else:
            shape = self.shape
            labels = ("frames", "wavelengths", "channels", "samples") if len(shape) == 4 else None  # type: ignore[arg-type]
            text = " x ".join(f"{v} {l}" for v, l in zip(shape, labels)) if labels else " x ".join(map(str, shape))  # type: ignore[arg-type]
            lines.append(f"raw data: {text}, {self.raw.dtype} ({src.get('raw', '')})")
        lines.append("sampling rate: " + (f"{_fmt_hz(self.fs)} ({src.get('fs')})" if self.fs else "unknown"))
        lines.append("speed of sound: " + (f"{self.c:g} m/s ({src.get('c')})" if self.c else "unknown"))
        g = self.geometry
        if g is not None:
            lines.append(
                f"geometry: {g.count} sensors ({src.get('sensors')}), circle of radius {g.radius * 1e3:.2f} mm about "
                f"({g.centre[0] * 1e3:.2f}, {g.centre[1] * 1e3:.2f}) mm, arc {g.arc_degrees:.1f} deg, "
                f"pitch {g.pitch_degrees:.3f} deg, off the circle by {g.rms_deviation * 1e6:.1f} um rms")
        else:
            lines.append("geometry: none")
        if self.wavelengths is not None:
            lines.append(f"wavelengths: {', '.join(f'{w:g}' for w in self.wavelengths)} nm ({src.get('wavelengths')})")
        else:
            lines.append("wavelengths: none")
        if self.impulse is not None:
            h = self.impulse
            lines.append(f"impulse response: {h.size} samples, peak |h| at sample {int(np.argmax(np.abs(h)))} "
                         f"({src.get('impulse')})")
        else:
            lines.append("impulse response: none (band-limiting only)")
        if self.correction is not None:
            cor = self.correction
            lines.append(f"energy correction: {src.get('correction')}, shape {cor.shape}, {np.nanmin(cor):.4g} ... "
                         f"{np.nanmax(cor):.4g} (each image divided by it)")
        else:
            lines.append("energy correction: none")
        if self.records:
            lines.append("per-image records: " + ", ".join(f"{k} {v.shape}" for k, v in self.records.items()))
        for name, r in self.results.items():
            keys = [k for k in ("RECONSTRUCTION_FIELD_OF_VIEW_X", "RECONSTRUCTION_NX", "FILTER_HIGH_PASS",
                                "FILTER_LOW_PASS", "HILBERT_TRANSFORM") if k in r.attrs]
            extra = ", ".join(f"{k}={r.attrs[k]}" for k in keys)
            lines.append(f"stored result: {name} {r.shape} {r.dtype}" + (f" [{extra}]" if extra else ""))
        lines.append("will use:")
        fov, n = self.field_of_view, self.n
        if fov is not None and n is not None:
            why_fov = "given" if self.field_of_view_override is not None else \
                f"default: {FIELD_OF_VIEW_PER_RADIUS} x ring radius, to the mm"
            why_n = "given" if self.n_override is not None else \
                f"default: odd count nearest field of view / {DEFAULT_PITCH * 1e6:g} um"
            lines.append(f"  field of view: {fov * 1e3:g} mm ({why_fov})")
            lines.append(f"  pixels: {n} x {n} ({why_n}), pitch {fov / (n - 1) * 1e6:.1f} um")
        for key, value in (settings or {}).items():
            lines.append(f"  {key}: {value}")
        return "\n".join(lines)

    # life ------------------------------------------------------------------------------------
    def close(self) -> None:
        if self._file is not None:
            self._file.close()
            self._file = None

    def __enter__(self) -> "Scan":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


# -- readers ----------------------------------------------------------------------------------

def _h5py() -> Any:
    try:
        import h5py
    except ImportError:  # pragma: no cover - a dependency of the package
        raise ScanError("reading HDF5 scans needs the h5py package (pip install h5py)") from None
    return h5py


def _scalar(value: Any, what: str) -> float:
    a = np.asarray(value)
    if a.size != 1 or not np.issubdtype(a.dtype, np.number) or np.iscomplexobj(a):
        raise ScanError(f"{what} is not a single real number (got {a.dtype} of shape {a.shape})")
    v = float(a.reshape(-1)[0])
    if not (math.isfinite(v) and v > 0):
        raise ScanError(f"{what} must be a positive finite number, got {v}")
    return v


def _find_attribute(f: Any, given: str, places: List[str]) -> Optional[Tuple[Any, str]]:
    if "@" in given:
        path, attribute = given.rsplit("@", 1)
        places = [path or "/"]
    else:
        attribute = given
    for place in places:
        obj = f.get(place)
        if obj is not None and attribute in obj.attrs:
            return obj.attrs[attribute], f"attribute {attribute} of {place}"
    return None


def _dataset(f: Any, name: str, what: str, required: bool) -> Optional[Any]:
    h5py = _h5py()
    obj = f.get(name)
    if obj is None:
        if required:
            found: List[str] = []
            f.visititems(lambda n, o: found.append("/" + n) if isinstance(o, h5py.Dataset) else None)
            raise ScanError(f"{what}: no dataset {name!r} (the file's datasets: {', '.join(found[:20]) or 'none'})")
        return None
    if not isinstance(obj, h5py.Dataset):
        raise ScanError(f"{what}: {name!r} is a group, not a dataset")
    return obj


def _stored_results(f: Any) -> Dict[str, StoredResult]:
    h5py = _h5py()
    out: Dict[str, StoredResult] = {}
    for group in RESULT_GROUPS:
        g = f.get(group)
        if not isinstance(g, h5py.Group):
            continue

        def visit(name: str, obj: Any, group: str = group) -> None:
            if isinstance(obj, h5py.Dataset):
                out[f"{group}/{name}"] = StoredResult(f"{group}/{name}", tuple(obj.shape), obj.dtype,
                                                      {k: _attr_value(v) for k, v in obj.attrs.items()})

        g.visititems(visit)
    return out


class _Values:
    """The values of a scan and where they came from, overrides first."""

    def __init__(self, overrides: Mapping[str, Any]) -> None:
        self.values: Dict[str, Any] = {}
        self.sources: Dict[str, str] = {}
        for key, value in overrides.items():
            if value is not None:
                self.values[key] = value
                self.sources[key] = "given"

    def offer(self, key: str, value: Any, source: str) -> None:
        if key not in self.values and value is not None:
            self.values[key] = value
            self.sources[key] = source

    def get(self, key: str) -> Any:
        return self.values.get(key)


def _read_patato(f: Any, path: str, v: _Values) -> Any:
    raw = _dataset(f, "raw_data", "raw data", required=False)
    if raw is not None:
        v.sources["raw"] = "dataset raw_data"
    for key, attribute in (("fs", "fs"), ("c", "speedofsound")):
        if key in v.values:
            continue
        found = _find_attribute(f, attribute, ["/", "raw_data"])
        if found is not None:
            v.offer(key, _scalar(found[0], found[1]), found[1])
    for key, name in (("sensors", "GEOMETRY"), ("impulse", "irf"), ("wavelengths", "wavelengths"),
                      ("correction", "OverallCorrectionFactor")):
        d = _dataset(f, name, name, required=False)
        if d is not None:
            v.offer(key, np.asarray(d[()]), f"dataset {name}")
    records = {}
    for name in PER_IMAGE_RECORDS:
        d = _dataset(f, name, name, required=False)
        if d is not None:
            records[name] = np.asarray(d[()])
    if raw is None and not any(isinstance(f.get(g), _h5py().Group) for g in RESULT_GROUPS):
        raise ScanError(f"{path} has neither raw_data nor results of the toolkit's layout")
    return raw, records


def _read_generic(f: Any, path: str, v: _Values, names: Mapping[str, str]) -> Any:
    raw_name = names.get("raw", "raw")
    raw = _dataset(f, raw_name, "raw data", required=True)
    v.sources["raw"] = f"dataset {raw_name}"
    for key in ("sensors", "impulse", "wavelengths", "correction"):
        name = names.get(key, "sensors" if key == "sensors" else None)
        if name is None or key in v.values:
            continue
        d = _dataset(f, name, key, required=key == "sensors")
        if d is not None:
            v.offer(key, np.asarray(d[()]), f"dataset {name}")
    for key in ("fs", "c"):
        if key in v.values or key not in names:
            continue
        found = _find_attribute(f, names[key], [raw_name, "/"])
        if found is None:
            raise ScanError(f"{key}: no attribute {names[key]!r} on {raw_name!r} or the root group of {path}")
        v.offer(key, _scalar(found[0], found[1]), found[1])
    return raw, {}


def _read_ipasc(path: str, v: _Values) -> Any:
    try:
        import pacfish
    except ImportError:
        raise ScanError(f"{path} is an IPASC file; reading it needs pacfish: {IPASC_EXTRA}") from None
    pa = pacfish.load_data(path)
    data = np.asarray(pa.binary_time_series_data)
    # IPASC orders the series [detectors, samples, wavelengths, measurements].
    while data.ndim < 4:
        data = data[..., None]
    if data.ndim != 4:
        raise ScanError(f"IPASC time series of shape {data.shape}: expected [detectors, samples, wavelengths, measurements]")
    raw = data.transpose(3, 2, 0, 1)
    v.sources["raw"] = "binary_time_series_data [detectors, samples, wavelengths, measurements]"
    fs = pa.get_sampling_rate()
    if fs is not None:
        v.offer("fs", _scalar(fs, "ad_sampling_rate"), "acquisition metadata ad_sampling_rate")
    c = pa.get_speed_of_sound()
    if c is not None and np.asarray(c).size == 1:
        v.offer("c", _scalar(c, "speed_of_sound"), "acquisition metadata speed_of_sound")
    positions = pa.get_detector_position()
    if positions is not None:
        v.offer("sensors", np.asarray(positions, dtype=np.float64), "device metadata detector_position")
    wavelengths = pa.get_acquisition_wavelengths()
    if wavelengths is not None:
        # IPASC gives wavelengths in metres.
        v.offer("wavelengths", np.atleast_1d(np.asarray(wavelengths, dtype=np.float64)) * 1e9,
                "acquisition metadata acquisition_wavelengths (m, shown in nm)")
    records = {}
    stamps = pa.get_measurement_time_stamps()
    if stamps is not None:
        records["timestamp"] = np.atleast_1d(np.asarray(stamps, dtype=np.float64))
    return raw, records


def _detect(path: str) -> str:
    h5py = _h5py()
    if not h5py.is_hdf5(path):
        raise ScanError(f"{path!r} is not an HDF5 file")
    with h5py.File(path, "r") as f:
        if "binary_time_series_data" in f and "meta_data" in f:
            return "ipasc"
        if "raw_data" in f or any(isinstance(f.get(g), h5py.Group) for g in RESULT_GROUPS):
            return "patato"
    return "generic"


def _checked(scan: Scan) -> Scan:
    shape = scan.shape
    if shape is not None:
        for key, what in (("fs", "the sampling rate"), ("c", "the speed of sound")):
            if getattr(scan, key) is None:
                raise ScanError(f"{scan.path} does not say {what}: give {key}= (or, generic, names={{'{key}': attribute}})")
        if len(shape) < 2:
            raise ScanError(f"raw data must be (..., channels, samples), got shape {shape}")
        if not np.issubdtype(scan.raw.dtype, np.integer):
            raise ScanError(f"raw data must hold integer samples (uint16), got {scan.raw.dtype}")
    if scan.sensors is not None:
        s = np.asarray(scan.sensors, dtype=np.float64)
        if s.ndim != 2 or s.shape[1] not in (2, 3) or not np.isfinite(s).all():
            raise ScanError(f"sensor positions must be finite (N, 2) or (N, 3) metres, got shape {s.shape}")
        if shape is not None and s.shape[0] != shape[-2]:
            raise ScanError(f"{s.shape[0]} sensor positions for {shape[-2]} channels")
        scan.sensors = s
    if scan.impulse is not None:
        scan.impulse = np.asarray(scan.impulse, dtype=np.float64).reshape(-1)
    if scan.wavelengths is not None:
        w = np.atleast_1d(np.asarray(scan.wavelengths, dtype=np.float64)).reshape(-1)
        if shape is not None and len(shape) == 4 and w.size != shape[1]:
            raise ScanError(f"{w.size} wavelengths for a wavelength axis of {shape[1]}")
        scan.wavelengths = w
    if scan.correction is not None and shape is not None:
        cor = np.asarray(scan.correction, dtype=np.float64)
        try:
            scan.correction = np.broadcast_to(cor, shape[:-2])
        except ValueError:
            raise ScanError(f"energy correction of shape {cor.shape} does not fit the leading shape {shape[:-2]}") from None
    if scan.field_of_view_override is not None:
        fov = float(scan.field_of_view_override)
        if not (math.isfinite(fov) and fov > 0):
            raise ScanError(f"field_of_view must be a positive length in metres, got {fov}")
        scan.field_of_view_override = fov
    if scan.n_override is not None:
        n = int(scan.n_override)
        if n < 2 or n != scan.n_override:
            raise ScanError(f"n must be a whole number of pixels >= 2, got {scan.n_override}")
        scan.n_override = n
    return scan


def open_scan(path: "os.PathLike[str] | str", format: Optional[str] = None, *,
              names: Optional[Mapping[str, str]] = None, **overrides: Any) -> Scan:
    """Opens the scan at `path` for reading (its HDF5 file stays open until `Scan.close`).

    format:    "patato", "ipasc", "generic" or None to recognise it from the file's contents
               (``binary_time_series_data`` and ``meta_data``: IPASC; ``raw_data`` or a results
               group: the toolkit's layout; anything else: generic).
    names:     generic mode: the dataset names of ``raw`` (default "raw"), ``sensors`` (default
               "sensors"), ``impulse``, ``wavelengths``, ``correction``, and the attribute names of
               ``fs`` and ``c`` (looked up on the raw dataset, then the root group, or
               "path@attribute").
    overrides: fs (Hz), c (m/s), sensors ((N, 2|3) m), impulse, wavelengths (nm), correction
               (leading shape), field_of_view (m), n (pixels): these win over the file.
    """
    unknown = sorted(set(overrides) - set(OVERRIDES))
    if unknown:
        raise TypeError(f"open_scan got unknown overrides {unknown}; known: {', '.join(OVERRIDES)}")
    path = os.fspath(path)
    if not os.path.isfile(path):
        raise ScanError(f"no input file {path!r}")
    if names:
        wrong = sorted(set(names) - set(NAMES))
        if wrong:
            raise TypeError(f"names has unknown roles {wrong}; known: {', '.join(NAMES)}")
    kind = format or ("generic" if names else _detect(path))
    if kind not in ("patato", "ipasc", "generic"):
        raise ScanError(f"unknown format {format!r} (patato, ipasc or generic)")
    values = _Values({k: overrides.get(k) for k in ("fs", "c", "sensors", "impulse", "wavelengths", "correction")})
    for key in ("fs", "c"):
        if key in values.values:
            values.values[key] = _scalar(values.values[key], key)
    h5 = None
    try:
        if kind == "ipasc":
            raw, records = _read_ipasc(path, values)
            results: Dict[str, StoredResult] = {}
        else:
            h5 = _h5py().File(path, "r")
            if kind == "patato":
                raw, records = _read_patato(h5, path, values)
            else:
                raw, records = _read_generic(h5, path, values, names or {})
            results = _stored_results(h5)
        scan = Scan(kind, path, raw, values.get("fs"), values.get("c"), values.get("sensors"),
                    values.get("impulse"), values.get("wavelengths"), values.get("correction"), records, results,
                    values.sources, overrides.get("field_of_view"), overrides.get("n"), h5)
        return _checked(scan)
    except BaseException:
        if h5 is not None:
            h5.close()
        raise
