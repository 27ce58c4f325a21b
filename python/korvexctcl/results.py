"""Results on disk: image stacks, unmixed maps, sO2 and THb in HDF5, with every parameter
that made them, and phantom recordings in the toolkit's layout.

Every file is written under a temporary name in the destination's folder, flushed and synced,
and renamed over the final name only when complete: a run interrupted mid-write leaves the
final name as it was (absent, or the previous file) and removes its temporary file.

Two layouts:

``korvex`` (default)
    ``/images`` float32 (..., n, n) (frames, wavelengths, rows, cols from a multi-wavelength
    scan), chunked one image per chunk; ``/x`` (cols,) and ``/y`` (rows,) pixel coordinates in
    metres (row 0 is the largest y); optional ``/unmixed`` (frames, chromophores, n, n) with
    attribute ``chromophores``, ``/so2`` and ``/thb`` (frames, n, n); the root's attributes
    hold every parameter given, plus ``korvexctcl_version`` and ``layout``.
``patato``
    The results layout of the PATATO toolkit, so that its users' analysis scripts open ours:
    ``recons/<algorithm>/0`` float32 (frames, wavelengths, 1, ny, nx); ``unmixed/<algorithm>/0``
    (frames, chromophores, 1, ny, nx); ``so2/<algorithm>/0`` and ``thb/<algorithm>/0``
    (frames, 1, 1, ny, nx); each with the toolkit's attributes RECONSTRUCTION_FIELD_OF_VIEW_X/Y/Z,
    RECONSTRUCTION_NX/NY/NZ, FILTER_HIGH_PASS (the band's lower edge, Hz), FILTER_LOW_PASS (its
    upper edge), HILBERT_TRANSFORM, speedofsound, wavelengths, fs, and ours (every parameter,
    ``x`` and ``y``).  `scan.open_scan` reads these files back.
"""
from __future__ import annotations

import hashlib
import os
import tempfile
from typing import Any, Dict, Mapping, Optional, Sequence

import numpy as np

__all__ = ["sha256_of", "write_results", "read_results", "write_phantom_scan", "atomic_hdf5", "LAYOUTS"]

LAYOUTS = ("korvex", "patato")


def sha256_of(path: "os.PathLike[str] | str", chunk: int = 1 << 20) -> str:
    """The SHA-256 of the file at `path`, hexadecimal (read in chunks of `chunk` bytes)."""
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(chunk), b""):
            digest.update(block)
    return digest.hexdigest()


def _package_version() -> str:
    try:
        from importlib.metadata import PackageNotFoundError, version

        try:
            return version("korvexctcl")
        except PackageNotFoundError:
            return "0+source"
    except ImportError:  # pragma: no cover
        return "unknown"


class atomic_hdf5:
    """``with atomic_hdf5(path) as f:`` an h5py.File open for writing under a temporary name
    beside `path`; on a normal exit it is closed, synced and renamed to `path`, on an exception
    removed.  Refuses to replace any of `inputs` (the files the results come from)."""

    def __init__(self, path: "os.PathLike[str] | str", inputs: Sequence["os.PathLike[str] | str"] = ()) -> None:
        self.path = os.path.abspath(os.fspath(path))
        for given in inputs:
            if given and os.path.exists(given) and os.path.exists(self.path) and os.path.samefile(given, self.path):
                raise ValueError(f"{self.path} is an input of this run; it is never written")
        self.folder = os.path.dirname(self.path)
        if not os.path.isdir(self.folder):
            raise FileNotFoundError(f"no folder {self.folder!r} for {self.path!r}")
        self.temporary: Optional[str] = None
        self.file: Any = None

    def __enter__(self) -> Any:
        import h5py

        fd, self.temporary = tempfile.mkstemp(prefix="." + os.path.basename(self.path) + ".", suffix=".tmp",
                                              dir=self.folder)
        os.close(fd)
        try:
            # mkstemp makes the file private; the result gets the permissions of any new file.
            mask = os.umask(0)
            os.umask(mask)
            os.chmod(self.temporary, 0o666 & ~mask)
            self.file = h5py.File(self.temporary, "w")
        except BaseException:
            os.unlink(self.temporary)
            raise
        return self.file

    def __exit__(self, kind: Any, value: Any, trace: Any) -> None:
        assert self.temporary is not None
        try:
            if kind is None:
                self.file.flush()
            self.file.close()
        except BaseException:
            os.unlink(self.temporary)
            raise
        if kind is not None:
            os.unlink(self.temporary)
            return
        try:
            fd = os.open(self.temporary, os.O_RDONLY)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)
            os.replace(self.temporary, self.path)
        except BaseException:
            if os.path.exists(self.temporary):
                os.unlink(self.temporary)
            raise
        try:  # make the rename itself durable
            fd = os.open(self.folder, os.O_RDONLY)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)
        except OSError:
            pass


def _attribute(value: Any) -> Any:
    """A parameter as an HDF5 attribute: None becomes "none", paths strings, sequences arrays."""
    if value is None:
        return "none"
    if isinstance(value, (bool, np.bool_)):
        return np.bool_(value)
    if isinstance(value, (int, float, str, np.number)):
        return value
    if isinstance(value, os.PathLike):
        return os.fspath(value)
    a = np.asarray(value)
    if a.dtype.kind in "US":
        return [str(v) for v in a.reshape(-1)]
    return a


def _set_attributes(obj: Any, attributes: Mapping[str, Any]) -> None:
    for key, value in attributes.items():
        v = _attribute(value)
        if isinstance(v, list):
            import h5py

            obj.attrs.create(key, v, dtype=h5py.string_dtype())
        else:
            obj.attrs[key] = v


def _images(images: Any) -> np.ndarray:
    a = np.asarray(images)
    if a.ndim < 2 or a.shape[-1] != a.shape[-2] or a.shape[-1] < 1:
        raise ValueError(f"images must be (..., n, n), got shape {a.shape}")
    if not (np.issubdtype(a.dtype, np.floating) or np.issubdtype(a.dtype, np.integer)):
        raise ValueError(f"images must hold real numbers, got {a.dtype}")
    return a


def _maps(a: Any, name: str, n: int, ndim: Optional[int] = None) -> Optional[np.ndarray]:
    if a is None:
        return None
    m = np.asarray(a)
    if m.ndim < 2 or m.shape[-2:] != (n, n) or (ndim is not None and m.ndim != ndim):
        raise ValueError(f"{name} must be ({'..., ' if ndim is None else ''}n, n) maps with n = {n}, got shape {m.shape}")
    return m


def _lead4(a: np.ndarray, axes: int) -> np.ndarray:
    """`a` (..., n, n) with leading axes padded to `axes` in front (as 1s)."""
    while a.ndim < axes + 2:
        a = a[None]
    return a


def _patato_attributes(parameters: Mapping[str, Any], n: int, x: np.ndarray, y: np.ndarray) -> Dict[str, Any]:
    p = dict(parameters)
    fov = p.get("field_of_view")
    envelope = p.get("envelope")
    hilbert = bool(envelope) and str(envelope).lower() not in ("none", "false", "off", "0", "no")
    out: Dict[str, Any] = {
        "RECONSTRUCTION_FIELD_OF_VIEW_X": float(fov) if fov is not None else float(x[-1] - x[0]),
        "RECONSTRUCTION_FIELD_OF_VIEW_Y": float(fov) if fov is not None else float(y[0] - y[-1]),
        "RECONSTRUCTION_FIELD_OF_VIEW_Z": 0.0,
        "RECONSTRUCTION_NX": int(n),
        "RECONSTRUCTION_NY": int(n),
        "RECONSTRUCTION_NZ": 1,
        "FILTER_HIGH_PASS": float(p.get("f_low") or 0.0),
        "FILTER_LOW_PASS": float(p.get("f_high") or 0.0),
        "HILBERT_TRANSFORM": hilbert,
    }
    if p.get("c") is not None:
        out["speedofsound"] = float(p["c"])
    if p.get("wavelengths") is not None:
        out["wavelengths"] = np.asarray(p["wavelengths"], dtype=np.float64)
    if p.get("fs") is not None:
        out["fs"] = float(p["fs"])
    for key, value in p.items():
        out.setdefault(key, value)
    out["x"], out["y"] = x, y
    out["korvexctcl_version"] = _package_version()
    return out


def write_results(path: "os.PathLike[str] | str", images: Any, x: Any, y: Any, parameters: Mapping[str, Any],
                  unmixed: Any = None, so2: Any = None, thb: Any = None, layout: str = "korvex", *,
                  chromophores: Optional[Sequence[str]] = None, algorithm: str = "korvex") -> str:
    """Writes one results file at `path` (atomically; see the module's text) and returns its path.

    images:       (..., n, n) real, stored as float32 ((frames, wavelengths, n, n) for a scan).
    x, y:         (n,) pixel coordinates in metres of the columns and rows.
    parameters:   every parameter used, name -> value (numbers, strings, booleans, arrays, None):
                  e.g. fs, c, field_of_view, n, f_low, f_high, impulse (its source), envelope,
                  library_version, input_file, input_sha256 (`sha256_of`), wavelengths.  An
                  ``input_file`` is never overwritten.
    unmixed:      (frames, chromophores, n, n) concentrations, with `chromophores` naming them.
    so2, thb:     (frames, n, n) maps (NaN where masked).
    layout:       "korvex" or "patato"; `algorithm` names the toolkit layout's group member.
    """
    if layout not in LAYOUTS:
        raise ValueError(f"layout must be one of {LAYOUTS}, got {layout!r}")
    a = _images(images)
    n = a.shape[-1]
    xs, ys = (np.asarray(v, dtype=np.float64).reshape(-1) for v in (x, y))
    if xs.size != n or ys.size != n:
        raise ValueError(f"x and y must hold {n} coordinates each, got {xs.size} and {ys.size}")
    u = _maps(unmixed, "unmixed", n)
    if u is not None:
        if chromophores is None or len(chromophores) != u.shape[-3]:
            raise ValueError(f"unmixed holds {u.shape[-3]} chromophores: name them (chromophores=...)")
    s, t = _maps(so2, "so2", n), _maps(thb, "thb", n)
    if not isinstance(algorithm, str) or not algorithm or "/" in algorithm:
        raise ValueError(f"algorithm must be a name without '/', got {algorithm!r}")
    inputs = [parameters.get("input_file")] if parameters.get("input_file") else []
    with atomic_hdf5(path, inputs) as f:
        if layout == "korvex":
            _write_korvex(f, a, xs, ys, parameters, u, s, t, chromophores)
        else:
            _write_patato(f, a, xs, ys, parameters, u, s, t, chromophores, algorithm)
    return os.path.abspath(os.fspath(path))


def _stack(f: Any, name: str, data: np.ndarray) -> Any:
    data = np.asarray(data)
    chunks = (1,) * (data.ndim - 2) + data.shape[-2:]
    d = f.create_dataset(name, shape=data.shape, dtype=np.float32, chunks=chunks if data.size else None)
    for index in np.ndindex(*data.shape[:-2]):
        # One image at a time, converted on the way: no float32 copy of the whole stack.
        d[index] = np.asarray(data[index], dtype=np.float32)
    return d


def _write_korvex(f: Any, a: np.ndarray, x: np.ndarray, y: np.ndarray, parameters: Mapping[str, Any],
                  u: Optional[np.ndarray], s: Optional[np.ndarray], t: Optional[np.ndarray],
                  chromophores: Optional[Sequence[str]]) -> None:
    _set_attributes(f, dict(parameters))
    _set_attributes(f, {"layout": "korvex", "korvexctcl_version": _package_version()})
    _stack(f, "images", a)
    for name, v in (("x", x), ("y", y)):
        d = f.create_dataset(name, data=v)
        d.attrs["unit"] = "m"
    if u is not None:
        d = _stack(f, "unmixed", u)
        _set_attributes(d, {"chromophores": list(chromophores or ())})
    if s is not None:
        _stack(f, "so2", s).attrs["unit"] = "fraction"
    if t is not None:
        _stack(f, "thb", t).attrs["unit"] = "as the unmixed concentrations"


def _write_patato(f: Any, a: np.ndarray, x: np.ndarray, y: np.ndarray, parameters: Mapping[str, Any],
                  u: Optional[np.ndarray], s: Optional[np.ndarray], t: Optional[np.ndarray],
                  chromophores: Optional[Sequence[str]], algorithm: str) -> None:
    n = a.shape[-1]
    attributes = _patato_attributes(parameters, n, x, y)
    # The file's own fs and speed of sound, as a recording of the toolkit's layout has them.
    _set_attributes(f, {k: attributes[k] for k in ("fs", "speedofsound") if k in attributes})
    a4 = _lead4(a, 2)
    if a4.ndim != 4:
        raise ValueError(f"the toolkit's layout holds (frames, wavelengths, n, n) images, got shape {a.shape}")
    _set_attributes(_stack(f, f"recons/{algorithm}/0", a4[:, :, None]), attributes)
    if u is not None:
        u4 = _lead4(u, 2)
        d = _stack(f, f"unmixed/{algorithm}/0", u4[:, :, None])
        _set_attributes(d, {**attributes, "chromophores": list(chromophores or ())})
    for name, m in (("so2", s), ("thb", t)):
        if m is not None:
            m3 = _lead4(m, 1)
            if m3.ndim != 3:
                raise ValueError(f"{name} must be (frames, n, n) maps, got shape {m.shape}")
            _set_attributes(_stack(f, f"{name}/{algorithm}/0", m3[:, None, None]), attributes)


def read_results(path: "os.PathLike[str] | str") -> Dict[str, Any]:
    """A results file of the korvex layout: {"images", "x", "y", "unmixed", "so2", "thb",
    "chromophores", "parameters"} (absent maps are None).  Files of the toolkit's layout open
    with `scan.open_scan` (``Scan.results`` / ``Scan.read_result``)."""
    import h5py

    from .scan import _attr_value

    with h5py.File(os.fspath(path), "r") as f:
        if f.attrs.get("layout") != "korvex":
            raise ValueError(f"{path} is not a results file of the korvex layout (open it with open_scan)")
        out: Dict[str, Any] = {k: (np.asarray(f[k][()]) if k in f else None)
                               for k in ("images", "x", "y", "unmixed", "so2", "thb")}
        out["chromophores"] = list(_attr_value(f["unmixed"].attrs["chromophores"])) if "unmixed" in f else None
        out["parameters"] = {k: _attr_value(v) for k, v in f.attrs.items()}
    return out


def write_phantom_scan(path: "os.PathLike[str] | str", raw: Any, fs: float, c: float, sensors: Any, irf: Any,
                       wavelengths: Any, correction: Any = None,
                       records: Optional[Mapping[str, Any]] = None) -> str:
    """Writes a recording in the toolkit's HDF5 layout (atomically), as `scan.open_scan` reads it.

    raw:         (frames, wavelengths, channels, samples) uint16 (0 ... 65535 integers).
    fs, c:       sampling rate (Hz) and speed of sound (m/s): root attributes ``fs`` and
                 ``speedofsound``, repeated on ``raw_data``.
    sensors:     (channels, 3) or (channels, 2) positions in metres (z = 0 added) -> ``GEOMETRY``.
    irf:         (samples,) impulse response -> ``irf``.
    wavelengths: (wavelengths,) nm -> ``wavelengths``.
    correction:  (frames, wavelengths) energy correction -> ``OverallCorrectionFactor`` (ones if None).
    records:     optional per-image records by name (``timestamp``, ``TEMPERATURE``, ...).
    """
    r = np.asarray(raw)
    if r.ndim != 4:
        raise ValueError(f"raw must be (frames, wavelengths, channels, samples), got shape {r.shape}")
    if r.dtype != np.uint16:
        if not np.issubdtype(r.dtype, np.integer) or (r.size and (r.min() < 0 or r.max() > 65535)):
            raise ValueError(f"raw must hold uint16 samples, got {r.dtype}")
        r = r.astype(np.uint16)
    frames, nw, channels, _ = r.shape
    g = np.asarray(sensors, dtype=np.float64)
    if g.ndim != 2 or g.shape[0] != channels or g.shape[1] not in (2, 3):
        raise ValueError(f"sensors must be ({channels}, 2 or 3), got shape {g.shape}")
    if g.shape[1] == 2:
        g = np.concatenate([g, np.zeros((channels, 1))], axis=1)
    w = np.asarray(wavelengths, dtype=np.float64).reshape(-1)
    if w.size != nw:
        raise ValueError(f"{w.size} wavelengths for a wavelength axis of {nw}")
    cor = np.ones((frames, nw)) if correction is None else np.asarray(correction, dtype=np.float64)
    if cor.shape != (frames, nw):
        raise ValueError(f"correction must be (frames, wavelengths) = {(frames, nw)}, got shape {cor.shape}")
    h = np.asarray(irf, dtype=np.float64).reshape(-1)
    with atomic_hdf5(path) as f:
        f.attrs["fs"] = float(fs)
        f.attrs["speedofsound"] = float(c)
        d = f.create_dataset("raw_data", shape=r.shape, dtype=np.uint16, chunks=(1, 1) + r.shape[2:])
        for index in np.ndindex(frames, nw):
            d[index] = r[index]
        d.attrs["fs"] = float(fs)
        d.attrs["speedofsound"] = float(c)
        f.create_dataset("GEOMETRY", data=g)
        f.create_dataset("irf", data=h)
        f.create_dataset("wavelengths", data=w)
        f.create_dataset("OverallCorrectionFactor", data=cor)
        for name, value in (records or {}).items():
            f.create_dataset(name, data=np.asarray(value))
    return os.path.abspath(os.fspath(path))
