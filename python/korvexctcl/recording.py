"""Recordings on disk for the command-line reconstructor: HDF5 files, .npz archives and .npy
arrays, read frame by frame.

A recording is raw data of shape (..., channels, samples) (leading axes such as frames and
wavelengths), sensor positions N x 2 or N x 3, optionally the sensor's impulse response and a
power per frame, and two numbers: the sampling rate and the speed of sound, given as numbers
or as the names of attributes (HDF5) or scalar arrays (.npz) in the file.
"""
from __future__ import annotations

import itertools
import os
import zipfile
import zlib
from dataclasses import dataclass, field
from typing import Any, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np

__all__ = ["RecordingError", "Recording", "open_recording", "parse_selection", "Selection"]

HDF5_SUFFIXES = (".h5", ".hdf5", ".hdf", ".he5")


class RecordingError(ValueError):
    """The recording cannot be read as asked (missing file, dataset or attribute, wrong shape)."""


# What NumPy, zipfile and h5py raise on a damaged file: a cut or overwritten archive, a member
# that does not inflate, an array of Python objects (which is never unpickled), an HDF5 file
# whose addresses lead nowhere.
_DAMAGE = (OSError, EOFError, ValueError, zipfile.BadZipFile, zlib.error, KeyError)


def _damaged(what: str, description: str, e: BaseException) -> RecordingError:
    detail = str(e) or type(e).__name__
    if "Object arrays cannot be loaded" in detail:
        detail = "it holds an array of Python objects (dtype=object), which is not read"
    elif "pickled data" in detail:
        detail = "it is not an archive of arrays (no zip or .npy header)"
    return RecordingError(f"{what}: {description} cannot be read: {detail}")


def _number(text: str) -> Optional[float]:
    try:
        return float(text)
    except ValueError:
        return None


def _scalar(value: Any, what: str) -> float:
    a = np.asarray(value)
    if a.size != 1 or not (np.issubdtype(a.dtype, np.number) and not np.iscomplexobj(a)):
        raise RecordingError(f"{what} is not a single real number (got {a.dtype} of shape {a.shape})")
    number = float(a.reshape(-1)[0])
    if not np.isfinite(number):
        raise RecordingError(f"{what} is not finite ({number})")
    return number


class _Source:
    """Named arrays and scalars of one input file."""

    description = ""

    def files(self) -> List[str]:
        """The files read so far."""
        return []

    def array(self, name: str, what: str) -> Any:
        raise NotImplementedError

    def scalar(self, given: str, what: str, raw_name: str) -> float:
        raise NotImplementedError

    def close(self) -> None:
        pass


class _Hdf5Source(_Source):
    def __init__(self, path: str) -> None:
        import h5py

        self.h5py = h5py
        self.path = path
        self.description = f"HDF5 file {path}"
        try:
            self.file = h5py.File(path, "r")
        except _DAMAGE as e:
            raise _damaged("input", self.description, e) from None

    def files(self) -> List[str]:
        return [self.path]

    def array(self, name: str, what: str) -> Any:
        obj = self.file.get(name)
        if obj is None:
            names: List[str] = []
            self.file.visititems(lambda n, o: names.append("/" + n) if isinstance(o, self.h5py.Dataset) else None)
            raise RecordingError(
                f"{what}: no dataset {name!r} in {self.description} (its datasets: {', '.join(names) or 'none'})"
            )
        if not isinstance(obj, self.h5py.Dataset):
            raise RecordingError(f"{what}: {name!r} in {self.description} is a group, not a dataset")
        return obj

    def scalar(self, given: str, what: str, raw_name: str) -> float:
        # "path@attribute" names the object; a bare name is looked up on the raw dataset, then
        # on the file's root group.
        if "@" in given:
            path, attribute = given.rsplit("@", 1)
            places = [path or "/"]
        else:
            attribute, places = given, [raw_name, "/"]
        for place in places:
            obj = self.file.get(place)
            if obj is not None and attribute in obj.attrs:
                return _scalar(obj.attrs[attribute], f"{what}: attribute {attribute!r} of {place!r}")
        raise RecordingError(
            f"{what}: {given!r} is neither a number nor an attribute of {' or '.join(map(repr, places))} "
            f"in {self.description}"
        )

    def close(self) -> None:
        self.file.close()


class _NpzSource(_Source):
    def __init__(self, path: str) -> None:
        self.path = path
        self.description = f"archive {path}"
        try:
            self.archive = np.load(path, allow_pickle=False)
        except _DAMAGE as e:
            raise _damaged("input", self.description, e) from None
        if not isinstance(self.archive, np.lib.npyio.NpzFile):
            raise RecordingError(f"input: {self.description} is a single array, not a .npz archive")

    def files(self) -> List[str]:
        return [self.path]

    def _read(self, name: str, what: str) -> np.ndarray:
        try:
            return self.archive[name]
        except _DAMAGE as e:
            raise _damaged(what, f"array {name!r} of {self.description}", e) from None

    def array(self, name: str, what: str) -> Any:
        if name not in self.archive.files:
            raise RecordingError(
                f"{what}: no array {name!r} in {self.description} (its arrays: {', '.join(self.archive.files)})"
            )
        return self._read(name, what)

    def scalar(self, given: str, what: str, raw_name: str) -> float:
        if given not in self.archive.files:
            raise RecordingError(f"{what}: {given!r} is neither a number nor an array of {self.description}")
        return _scalar(self._read(given, what), f"{what}: array {given!r}")

    def close(self) -> None:
        self.archive.close()


class _NpySource(_Source):
    """A .npy file holds the raw data; the other arrays are further .npy files."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.description = f"array file {path}"
        self._read: List[str] = [path]

    def files(self) -> List[str]:
        return list(self._read)

    def array(self, name: str, what: str) -> Any:
        path = self.path if name == "" else name
        if not os.path.isfile(path):
            raise RecordingError(f"{what}: no file {path!r} (with a .npy recording, name .npy files)")
        if path not in self._read:
            self._read.append(path)
        try:
            a = np.load(path, mmap_mode="r", allow_pickle=False)
        except _DAMAGE as e:
            raise RecordingError(f"{what}: {path!r} is not a .npy array ({str(e) or type(e).__name__})") from None
        if not isinstance(a, np.ndarray):
            raise RecordingError(f"{what}: {path!r} is not a .npy array (it is a .npz archive)")
        return a

    def scalar(self, given: str, what: str, raw_name: str) -> float:
        raise RecordingError(f"{what}: with a .npy recording give a number, not {given!r}")


def _open_source(path: str) -> _Source:
    if not os.path.isfile(path):
        raise RecordingError(f"no input file {path!r}")
    lower = path.lower()
    if lower.endswith(".npz"):
        return _NpzSource(path)
    if lower.endswith(".npy"):
        return _NpySource(path)
    try:
        import h5py
    except ImportError:
        raise RecordingError(f"reading {path!r} as HDF5 needs the h5py package") from None
    if h5py.is_hdf5(path):
        return _Hdf5Source(path)
    raise RecordingError(f"{path!r} is neither an HDF5 file nor a .npy/.npz array")


@dataclass
class Recording:
    """An opened recording.  ``raw`` is read lazily (an HDF5 dataset or a memory map)."""

    source: _Source
    raw: Any
    sensors: np.ndarray  # (N, 2) or (N, 3), metres
    impulse: Optional[np.ndarray]
    fs: float  # Hz
    c: float  # m/s
    power: np.ndarray  # broadcast to the leading shape
    lead: Tuple[int, ...] = field(init=False)
    channels: int = field(init=False)
    samples: int = field(init=False)

    def __post_init__(self) -> None:
        self.lead = tuple(self.raw.shape[:-2])
        self.channels, self.samples = (int(v) for v in self.raw.shape[-2:])

    def frame(self, index: Tuple[int, ...]) -> np.ndarray:
        """The (channels, samples) uint16 recording at leading `index`."""
        try:
            data = np.asarray(self.raw[index])
        except RecordingError:
            raise
        except _DAMAGE as e:
            raise _damaged(f"raw frame {list(index)}", self.source.description, e) from None
        if data.dtype != np.uint16:
            if data.size and (data.min() < 0 or data.max() > 65535):
                raise RecordingError(f"raw frame {list(index)} holds values outside 0 ... 65535")
            data = data.astype(np.uint16)
        return np.ascontiguousarray(data)

    def files(self) -> List[str]:
        """The files the recording was read from."""
        return self.source.files()

    def close(self) -> None:
        self.source.close()

    def __enter__(self) -> "Recording":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def open_recording(
    path: str,
    *,
    raw: str = "raw",
    sensors: str = "sensors",
    impulse: Optional[str] = None,
    fs: str,
    c: str,
    power: Optional[str] = None,
    sensor_scale: float = 1.0,
) -> Recording:
    """Opens `path` and checks everything the reconstruction will need before any frame is read.

    `raw`, `sensors`, `impulse` and `power` name datasets (HDF5), arrays (.npz) or .npy files
    (with a .npy recording, which is the raw data itself); `fs` and `c` are numbers or names
    of attributes (HDF5: ``name`` on the raw dataset or the root group, or ``path@name``) or of
    scalar arrays (.npz).  `sensor_scale` converts the positions to metres.
    """
    source = _open_source(path)
    try:
        raw_data = source.array("" if isinstance(source, _NpySource) else raw, "raw data")
        if raw_data.ndim < 2:
            raise RecordingError(f"raw data must have shape (..., channels, samples), got shape {raw_data.shape}")
        if not np.issubdtype(raw_data.dtype, np.integer):
            raise RecordingError(f"raw data must hold integer samples (uint16), got {raw_data.dtype}")
        positions = np.asarray(source.array(sensors, "sensor geometry"))
        if positions.ndim != 2 or positions.shape[1] not in (2, 3):
            raise RecordingError(f"sensor geometry must have shape (N, 2) or (N, 3), got shape {positions.shape}")
        if not np.issubdtype(positions.dtype, np.number) or np.iscomplexobj(positions):
            raise RecordingError(f"sensor geometry must hold real numbers, got {positions.dtype}")
        positions = positions.astype(np.float64) * sensor_scale
        if not np.isfinite(positions).all():
            raise RecordingError("sensor geometry holds NaN or infinite coordinates")
        h = None
        if impulse is not None:
            h = np.asarray(source.array(impulse, "impulse response"), dtype=np.float64).reshape(-1)
        lead = tuple(raw_data.shape[:-2])

        def number(given: str, what: str) -> float:
            value = _number(given)
            return value if value is not None else source.scalar(given, what, raw)

        fs_value, c_value = number(fs, "sampling rate"), number(c, "speed of sound")
        if power is None:
            power_values = np.zeros(lead)
        else:
            value = _number(power)
            a = np.asarray(value if value is not None else source.array(power, "power"), dtype=np.float64)
            try:
                power_values = np.broadcast_to(a, lead)
            except ValueError:
                raise RecordingError(
                    f"power must be a number or have the leading shape {lead} of the raw data, got shape {a.shape}"
                ) from None
        return Recording(source, raw_data, positions, h, fs_value, c_value, power_values)
    except RecordingError:
        source.close()
        raise
    except _DAMAGE as e:
        source.close()
        raise _damaged("input", source.description, e) from None
    except BaseException:
        source.close()
        raise


@dataclass(frozen=True)
class Selection:
    """Which leading indices to reconstruct: ``sources[k]`` is the index into the raw data of
    output image ``k``, and ``shape`` the leading shape of the output stack."""

    sources: List[Tuple[int, ...]]
    shape: Tuple[int, ...]

    def __iter__(self) -> Iterator[Tuple[int, ...]]:
        return iter(self.sources)


def parse_selection(text: Optional[str], lead: Sequence[int]) -> Selection:
    """`text` like ``"0:10,1"``: per leading axis an index, a slice ``start:stop[:step]`` or
    nothing (all), separated by commas; missing trailing axes are taken whole.  An index drops
    its axis from the output, a slice keeps it, as in NumPy."""
    lead = tuple(int(v) for v in lead)
    parts: List[str] = [] if text is None or not text.strip() else [p.strip() for p in text.split(",")]
    if len(parts) > len(lead):
        raise RecordingError(f"--select names {len(parts)} axes, the raw data has {len(lead)} leading axes {lead}")
    per_axis: List[Union[int, np.ndarray]] = []
    for axis, length in enumerate(lead):
        part = parts[axis] if axis < len(parts) else ":"
        try:
            if ":" in part:
                bounds = [int(b) if b.strip() else None for b in part.split(":")]
                if len(bounds) > 3:
                    raise ValueError
                chosen = np.arange(length)[slice(*bounds)]
                if chosen.size == 0:
                    raise RecordingError(f"--select {part!r} picks nothing of axis {axis} (length {length})")
                per_axis.append(chosen)
            else:
                index = int(part)
                if not -length <= index < length:
                    raise RecordingError(f"--select index {index} is out of range for axis {axis} (length {length})")
                per_axis.append(index % length)
        except ValueError as e:
            if isinstance(e, RecordingError):
                raise
            raise RecordingError(f"--select: cannot read {part!r} (an index, or start:stop[:step])") from None
    shape = tuple(len(a) for a in per_axis if isinstance(a, np.ndarray))
    choices = [a.tolist() if isinstance(a, np.ndarray) else [a] for a in per_axis]
    sources = [tuple(int(i) for i in combo) for combo in itertools.product(*choices)]
    return Selection(sources, shape)
