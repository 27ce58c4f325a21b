"""A scan's frames reconstructed by worker processes of a Dask cluster, written to a Zarr store.

Needs Dask's distributed scheduler and Zarr, the optional extra ``pip install
korvexctcl[distributed]``; the package itself, and this module's `add_arguments`, work without
them, and everything that needs them raises an ImportError naming the extra.

Why processes: the library holds one device context per process and runs one reconstruction at
a time in it (its library-wide lock), so work is spread over worker *processes*, each with its
own context.  A worker plugin (`ContextPlugin`) opens that context once per worker process, sets
up the scan's sensor response and geometry, and keeps it in a module-level registry keyed by the
digest of the parameters; every task on that worker reuses it, a restarted worker makes it again,
and the context is never pickled.

Tasks carry frame ranges, not data.  Each task opens the scan read-only (h5py, mode 'r'), reads
its frames one image at a time, reconstructs them and writes its images into its own chunk of
the store, then sets its chunk's flag in ``done``; it returns only a small record (frames,
seconds, the worker's peak memory, and for the model-based method LSQR's relative residual of
each image).  The store's chunks are one task's frames long, so a task that runs again (its
worker died) rewrites the same chunk with the same bytes; Zarr writes each chunk under a
temporary name and renames it.

The store (a Zarr directory)::

    images     float32 (frames, wavelengths, n, n), rows from the top, chunks (frames_per_task,
               wavelengths, n, n); NaN where no chunk has been written
    done       uint8 (chunks,), 1 once the chunk's images are written
    seconds    float64 (chunks,), the time the chunk's task took
    relres     float32 (frames, wavelengths), model-based only: LSQR's relative residual
    x, y       float64 pixel coordinates of the columns and rows, metres
    attrs      method, parameters, digest, scan, frames_per_task, complete (True only once every
               chunk is written), failed (the images refused in the last run)

``model.mbr`` (and the library's ``model.mbr.geometry`` record) beside the arrays, for the
model-based method: built by one task before the others start (the library saves it under a
temporary name and renames it), then loaded by every other worker.

A frame that cannot be reconstructed (the library or the bindings refuse it, or its raw data
cannot be read) fails its task, naming the frame and the reason; every other chunk is written,
the store is not marked complete, and `reconstruct_scan` raises `FramesFailed` naming the
frames.  ``resume=True`` reconstructs only the chunks not yet done.

Speed.  Dask's nanny sets MALLOC_TRIM_THRESHOLD_ in the environment of the workers it starts,
which fixes glibc's trim and memory-mapping thresholds at small values.  `local_cluster` starts
its workers without it (so glibc keeps its own adaptive thresholds); on a cluster started
elsewhere the plugin raises both thresholds, with ``mallopt``, to the values glibc's adaptation
would reach (32 MiB mapping, 64 MiB trim).  `local_cluster` gives every worker an equal share of
the cores for its device threads (POCL_MAX_PTHREAD_COUNT for PoCL's CPU device, OMP_NUM_THREADS
for the library's OpenMP loops).

Command line (``korvex-recon SCAN --out study.zarr --workers N``): `add_arguments` adds
``--workers``, ``--threads-per-worker``, ``--scheduler``, ``--resume``, ``--frames-per-task`` and
``--method`` to a parser, `run_from_args` runs what they ask for; ``python -m
korvexctcl.distributed`` is the same on its own.
"""
from __future__ import annotations

import argparse
import ctypes
import hashlib
import json
import math
import os
import re
import resource
import sys
import threading
import time
from collections import deque
from typing import Any, Callable, Deque, Dict, List, Mapping, Optional, Sequence, Tuple

import numpy as np

__all__ = ["reconstruct_scan", "local_cluster", "add_arguments", "run_from_args", "main", "ContextPlugin",
           "FramesFailed", "FrameFailure", "EXTRA", "DEFAULT_FRAMES_PER_TASK", "METHODS"]

EXTRA = "pip install korvexctcl[distributed]"
METHODS = ("das", "mbr")
# The task size at which the scheduler's share of a task's time stays below 5 % (bench_distributed.py).
DEFAULT_FRAMES_PER_TASK = {"das": 32, "mbr": 8}
MBR_FRAMES = 8
MODEL_NAME = "model.mbr"
PLUGIN_NAME = "korvexctcl-context"
STORE_FORMAT = "korvexctcl-distributed-1"


try:  # the plugin's base class; without the extra the module still imports
    from distributed import WorkerPlugin as _PluginBase
except ImportError:  # pragma: no cover - exercised by the import test
    _PluginBase = object


def _require() -> Tuple[Any, Any]:
    """(distributed, zarr), or an ImportError that names the extra."""
    try:
        import distributed
        import zarr
    except ImportError as e:
        raise ImportError(f"korvexctcl.distributed needs Dask's distributed scheduler and Zarr "
                          f"({e.name or 'a module'} is not installed): {EXTRA}") from None
    return distributed, zarr


# -- failures ---------------------------------------------------------------------------------

class FrameFailure(Exception):
    """Raised by a task: images of its chunk could not be reconstructed.
    ``failures`` is a list of (frame, wavelength, reason)."""

    def __init__(self, chunk: int, failures: Sequence[Tuple[int, int, str]]) -> None:
        self.chunk = int(chunk)
        self.failures = [(int(f), int(w), str(m)) for f, w, m in failures]
        super().__init__(self.chunk, self.failures)

    def __str__(self) -> str:
        return f"chunk {self.chunk}: " + "; ".join(f"{_image_name(f, w)}: {m}" for f, w, m in self.failures)


class FramesFailed(RuntimeError):
    """The run ended with images not reconstructed; ``summary`` is the run's summary (its
    ``failed`` lists them) and the store is not marked complete."""

    def __init__(self, summary: Dict[str, Any]) -> None:
        self.summary = summary
        failed = summary["failed"]
        frames = sorted({f["frame"] for f in failed})
        shown = ", ".join(map(str, frames[:20])) + (" ..." if len(frames) > 20 else "")
        first = failed[0]
        super().__init__(f"{len(frames)} frame{'s' if len(frames) != 1 else ''} not reconstructed "
                         f"(frames {shown}); {_image_name(first['frame'], first['wavelength'])}: {first['reason']}")


def _image_name(frame: int, wavelength: int) -> str:
    return f"frame {frame}" + (f" (wavelength {wavelength})" if wavelength >= 0 else "")


# -- the run's parameters -------------------------------------------------------------------------

def _array_digest(a: Optional[np.ndarray]) -> Optional[str]:
    if a is None:
        return None
    a = np.ascontiguousarray(a, dtype=np.float64)
    return hashlib.sha256(repr(a.shape).encode() + a.tobytes()).hexdigest()


def _even_pixels(n: int) -> int:
    return n + 1 if n % 2 else n


def _make_spec(scan_path: str, method: str, parameters: Mapping[str, Any]) -> Dict[str, Any]:
    """Everything a worker needs to reconstruct any frame of the scan, as plain values (small:
    the sensors and the impulse response are the largest part), plus the digest of it all."""
    from .imaging import default_band
    from .scan import centred_impulse, default_pixels, open_scan

    known = {"n", "field_of_view", "f_low", "f_high", "q", "device", "platform", "correction", "deconvolve",
             "maxit", "work_group_size", "model_file", "angles", "radius", "envelope"}
    unknown = sorted(set(parameters) - known)
    if unknown:
        raise TypeError(f"unknown parameters {unknown}; known: {', '.join(sorted(known))}")
    if method not in METHODS:
        raise ValueError(f"method must be one of {', '.join(METHODS)}, got {method!r}")
    with open_scan(scan_path) as scan:
        shape = scan.shape
        if shape is None or len(shape) != 4:
            raise ValueError(f"{scan_path}: expected raw data of (frames, wavelengths, channels, samples), got "
                             f"{'none' if shape is None else shape}")
        if scan.sensors is None:
            raise ValueError(f"{scan_path} holds no sensor positions (GEOMETRY)")
        sensors = np.asarray(scan.sensors, dtype=np.float64)
        fs, c = float(scan.fs), float(scan.c)
        fov = parameters.get("field_of_view")
        fov = float(scan.field_of_view if fov is None else fov)
        n = parameters.get("n")
        if n is None:
            n = scan.n if parameters.get("field_of_view") is None else default_pixels(fov)
            if method == "mbr":
                n = _even_pixels(n)
        deconvolve = parameters.get("deconvolve", True)
        impulse = centred_impulse(scan.impulse) if deconvolve and scan.impulse is not None else None
        geometry = scan.geometry
    # The command's own band, so that a run on a cluster gives the images of korvex-recon alone.
    f_low_default, f_high_default = default_band(fs)
    spec: Dict[str, Any] = {
        "method": method,
        "shape": [int(v) for v in shape],
        "fs": fs,
        "c": c,
        "n": int(n),
        "field_of_view": fov,
        "q": float(parameters.get("q", 1.0)),
        "f_low": float(parameters.get("f_low", f_low_default)),
        "f_high": float(parameters.get("f_high", f_high_default)),
        "correction": bool(parameters.get("correction", True)),
        "envelope": bool(parameters.get("envelope", False)),
        "device": parameters.get("device"),
        "platform": parameters.get("platform"),
        "sensors": sensors,
        "impulse": impulse,
    }
    if method == "mbr":
        if spec["envelope"]:
            raise ValueError("envelope images are made by the delay-and-sum method (das), not by mbr")
        if geometry is None:
            raise ValueError(f"{scan_path}: the model-based method needs a ring of at least 3 sensors")
        a, b = geometry.centre
        angles = parameters.get("angles")
        spec["angles"] = (np.arctan2(sensors[:, 1] - b, sensors[:, 0] - a) if angles is None
                          else np.asarray(angles, dtype=np.float64).reshape(-1))
        radius = parameters.get("radius")
        spec["radius"] = float(geometry.radius if radius is None else radius)
        spec["maxit"] = int(parameters.get("maxit", 0))
        spec["work_group_size"] = int(parameters.get("work_group_size", 0))
    spec["digest"] = _digest(spec)
    if method == "mbr":
        spec["model_file"] = parameters.get("model_file")  # None: the store's own, set by the run
    return spec


def _digest(spec: Mapping[str, Any]) -> str:
    """sha256 of every value the images depend on (arrays by their bytes)."""
    plain = {k: (_array_digest(v) if isinstance(v, np.ndarray) else v) for k, v in spec.items()
             if k not in ("digest", "model_file")}
    return hashlib.sha256(json.dumps(plain, sort_keys=True).encode()).hexdigest()


def _public_parameters(spec: Mapping[str, Any]) -> Dict[str, Any]:
    """The run's parameters as the store's attributes show them (arrays by digest)."""
    out = {}
    for k, v in spec.items():
        if k in ("digest", "model_file"):
            continue
        out[k + "_sha256" if isinstance(v, np.ndarray) else k] = _array_digest(v) if isinstance(v, np.ndarray) else v
    return out


# -- the worker's side ------------------------------------------------------------------------

_M_TRIM_THRESHOLD, _M_MMAP_THRESHOLD = -1, -3
_GLIBC_MMAP_MAX = 32 * 1024 * 1024  # what glibc's adaptive threshold grows to on 64-bit systems
_malloc_fixed = False


def neutralise_malloc_trim() -> bool:
    """Undoes a MALLOC_TRIM_THRESHOLD_ in this process's environment: glibc then trims the heap
    and maps large blocks at fixed small thresholds; this raises them (mallopt) to the values its
    adaptive thresholds reach.  Returns whether it changed anything (once per process)."""
    global _malloc_fixed
    if _malloc_fixed or "MALLOC_TRIM_THRESHOLD_" not in os.environ:
        return False
    try:
        libc = ctypes.CDLL(None)
        ok = libc.mallopt(_M_MMAP_THRESHOLD, _GLIBC_MMAP_MAX) == 1
        ok = libc.mallopt(_M_TRIM_THRESHOLD, 2 * _GLIBC_MMAP_MAX) == 1 and ok
    except (OSError, AttributeError):  # not glibc
        return False
    _malloc_fixed = ok
    return ok


class _ReportLines:
    """The library's report lines in this worker process (refusals, LSQR's residuals), kept in
    a bounded buffer: as a listener of the bindings' own report sink where they have one, else
    through a sink of this process's own."""

    _SINK_TYPE = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)

    def __init__(self) -> None:
        self.lines: Deque[str] = deque(maxlen=4096)
        self.count = 0  # lines seen, for slicing out one call's
        self._sink = self._SINK_TYPE(self._take)

    def _take(self, line: bytes, user: Any) -> None:
        self._add(line.decode("utf-8", "replace") if line else "")

    def _add(self, text: str) -> None:
        self.lines.append(text)
        self.count += 1

    def install(self) -> None:
        from . import _native

        if hasattr(_native, "add_listener"):
            _native.library()
            _native.add_listener(self._add)
            return
        fn = _native.function("SetReportSink")
        fn.argtypes = [self._SINK_TYPE, ctypes.c_void_p]
        fn.restype = ctypes.c_int
        fn(self._sink, None)

    def since(self, mark: int) -> List[str]:
        new = self.count - mark
        return list(self.lines)[-new:] if new > 0 else []


_RELRES = re.compile(r"Frame (\d+): iter = (\d+), relres = ([-+0-9.eEnaif]+)")


class _WorkerState:
    """One worker process's device context and the reconstruction set up on it."""

    def __init__(self, spec: Mapping[str, Any], reports: Optional[_ReportLines]) -> None:
        from .context import Context

        self.spec = spec
        self.digest = spec["digest"]
        self.reports = reports
        self.context = Context(spec["device"], platform=spec["platform"]).open()
        self.maker = None
        self.model = None
        self.model_file: Optional[str] = None
        try:
            if spec["method"] == "das":
                ctx = self.context
                if spec["impulse"] is not None or spec["f_low"] or spec["f_high"]:
                    ctx.setup_response(spec["impulse"], spec["f_low"], spec["f_high"], spec["fs"])
                # The command's images: centred on the origin, plain or envelope.
                from .imaging import ImageMaker

                self.maker = ImageMaker(ctx, spec["sensors"], spec["fs"], spec["c"], spec["n"],
                                        spec["field_of_view"], envelope=bool(spec["envelope"]), q=spec["q"],
                                        channels=spec["shape"][2])
        except BaseException:
            self.close()
            raise

    def model_based(self, model_file: str) -> Any:
        """The model-based reconstruction, prepared on first use: the model is loaded from the
        shared file `model_file` (or built and saved there by the first worker to need it)."""
        if self.model is not None and self.model_file != model_file:
            self.model.close()
            self.model = None
        if self.model is None:
            s = self.spec
            self.model = self.context.mbr(s["angles"], s["radius"], s["fs"], s["c"], s["n"], s["field_of_view"],
                                          q=s["q"], impulse=s["impulse"], f_low=s["f_low"], f_high=s["f_high"],
                                          model_file=model_file, work_group_size=s["work_group_size"])
            self.model_file = model_file
        return self.model

    def close(self) -> None:
        if self.model is not None:
            self.model.close()
            self.model = None
        self.context.close()


_REGISTRY: Dict[str, _WorkerState] = {}
_REGISTRY_LOCK = threading.RLock()
_REPORTS: Optional[_ReportLines] = None


def _state_for(spec: Mapping[str, Any], fix_malloc: bool = True) -> _WorkerState:
    """This process's state for `spec`, made on first use.  The library has one context per
    process, so a state made for other parameters is closed first."""
    global _REPORTS
    with _REGISTRY_LOCK:
        state = _REGISTRY.get(spec["digest"])
        if state is not None:
            return state
        for key in list(_REGISTRY):
            _REGISTRY.pop(key).close()
        if fix_malloc:
            neutralise_malloc_trim()
        if _REPORTS is None:
            _REPORTS = _ReportLines()
            _REPORTS.install()
        state = _WorkerState(spec, _REPORTS)
        _REGISTRY[spec["digest"]] = state
        return state


class ContextPlugin(_PluginBase):  # type: ignore[misc, valid-type]
    """Opens the worker process's device context for a run's parameters when the worker starts
    (and again in a restarted worker), set up with the scan's sensor response and geometry.
    Only the parameters travel; the context stays in the worker's registry."""

    name = PLUGIN_NAME

    def __init__(self, spec: Mapping[str, Any], fix_malloc: bool = True) -> None:
        self.spec = dict(spec)
        self.fix_malloc = fix_malloc

    def setup(self, worker: Any = None) -> None:
        _state_for(self.spec, self.fix_malloc)

    def teardown(self, worker: Any = None) -> None:
        # A plugin registered for the next run replaces this one: the context stays open for
        # it when the parameters are the same, and is replaced by its set-up when they are not.
        pass


# -- tasks ------------------------------------------------------------------------------------

def _failure_text(e: BaseException, reports: Optional[_ReportLines], mark: int) -> str:
    from ._native import Error

    text = str(e)
    if isinstance(e, Error) and reports is not None:
        said = [line for line in reports.since(mark) if line.strip() and line not in text]
        if said:
            text += ": " + " | ".join(said[-5:])
    return text


def _peak_memory() -> int:
    """This process's peak resident memory in bytes (VmHWM: unlike ru_maxrss, not inherited
    from the process that started this one)."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:  # pragma: no cover - not Linux
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def _reconstruct_chunk(spec: Dict[str, Any], store: str, scan_path: str, chunk: int, start: int, stop: int,
                       fix_malloc: bool = True) -> Dict[str, Any]:
    """One task: frames start ... stop - 1 (every wavelength) reconstructed and written into
    their chunk of the store; returns the chunk's record."""
    from ._native import Error
    from .scan import open_scan

    _, zarr = _require()
    began = time.perf_counter()
    try:
        state = _state_for(spec, fix_malloc)
    except (Error, ValueError) as e:  # as text: the library's Error does not survive pickling whole
        raise RuntimeError(f"the device context could not be set up on this worker: "
                           f"{_failure_text(e, _REPORTS, 0)}") from None
    reports = state.reports
    frames, wavelengths = stop - start, spec["shape"][1]
    n = spec["n"]
    block = np.empty((frames, wavelengths, n, n), np.float32)
    relres = np.full((frames, wavelengths), np.nan, np.float32)
    failures: List[Tuple[int, int, str]] = []
    read = 0.0
    with open_scan(scan_path) as scan:
        setup = time.perf_counter() - began

        def raw_of(f: int, w: int) -> Tuple[np.ndarray, float]:
            nonlocal read
            t = time.perf_counter()
            raw = scan.frame((f, w))
            read += time.perf_counter() - t
            return raw, scan.correction_of((f, w)) if spec["correction"] else 0.0

        if spec["method"] == "das":
            for i in range(frames):
                for w in range(wavelengths):
                    mark = reports.count if reports else 0
                    try:
                        raw, power = raw_of(start + i, w)
                        block[i, w] = state.maker(raw, power=power)
                    except (Error, ValueError, OSError) as e:
                        failures.append((start + i, w if wavelengths > 1 else -1, _failure_text(e, reports, mark)))
        else:
            _model_batches(state, spec, start, stop, wavelengths, raw_of, block, relres, failures)
    if failures:
        raise FrameFailure(chunk, failures)
    computed = time.perf_counter()
    images = zarr.open_array(os.path.join(store, "images"), mode="r+")
    images[start:stop] = block
    if spec["method"] == "mbr":
        zarr.open_array(os.path.join(store, "relres"), mode="r+")[start:stop] = relres
    seconds = time.perf_counter() - began
    zarr.open_array(os.path.join(store, "seconds"), mode="r+")[chunk] = seconds
    zarr.open_array(os.path.join(store, "done"), mode="r+")[chunk] = 1
    record = {"chunk": chunk, "frames": [start, stop], "images": frames * wavelengths, "seconds": seconds,
              "read_seconds": read, "write_seconds": time.perf_counter() - computed, "pid": os.getpid(),
              "setup_seconds": setup, "peak_rss": _peak_memory()}
    if spec["method"] == "mbr":
        record["relres"] = relres.tolist()
    return record


def _model_batches(state: _WorkerState, spec: Mapping[str, Any], start: int, stop: int, wavelengths: int,
                   raw_of: Callable[[int, int], Tuple[np.ndarray, float]], block: np.ndarray, relres: np.ndarray,
                   failures: List[Tuple[int, int, str]]) -> None:
    """Eight frames at a time per wavelength; a last batch of fewer frames is padded with its
    last frame and the padding's images dropped."""
    from . import _checks
    from ._native import Error

    reports = state.reports
    model = state.model_based(spec["model_file"])
    for w in range(wavelengths):
        label = w if wavelengths > 1 else -1
        for first in range(start, stop, MBR_FRAMES):
            count = min(MBR_FRAMES, stop - first)
            raws, powers, bad = [], [], False
            for f in range(first, first + count):
                mark = reports.count if reports else 0
                try:
                    raw, power = raw_of(f, w)
                    # The batch is refused as a whole: each frame's own value is checked here
                    # with the bindings' rule, so that the frame is named.
                    _checks.per_frame(power, (), "power", "the unit of the correction")
                    raws.append(raw)
                    powers.append(power)
                except (Error, ValueError, OSError) as e:
                    failures.append((f, label, _failure_text(e, reports, mark)))
                    bad = True
            if bad:
                continue
            raws += [raws[-1]] * (MBR_FRAMES - count)
            powers += [powers[-1]] * (MBR_FRAMES - count)
            mark = reports.count if reports else 0
            try:
                images = model(np.stack(raws), power=powers, maxit=spec["maxit"])
            except (Error, ValueError) as e:
                text = _failure_text(e, reports, mark)
                failures.extend((f, label, text) for f in range(first, first + count))
                continue
            block[first - start:first - start + count, w] = images[:count]
            if reports is not None:
                for line in reports.since(mark):
                    m = _RELRES.search(line)
                    if m and int(m.group(1)) < count:
                        relres[first - start + int(m.group(1)), w] = float(m.group(3))


def _prepare_model(spec: Dict[str, Any], fix_malloc: bool = True) -> Dict[str, Any]:
    """The task run before the model-based chunks: prepares the model on one worker, which
    builds and saves it when the shared file does not exist yet, so the others load it."""
    from ._native import Error

    t = time.perf_counter()
    path = spec["model_file"]
    existed = os.path.isfile(path)
    state = _state_for(spec, fix_malloc)
    mark = state.reports.count if state.reports else 0
    try:
        state.model_based(path)
    except (Error, ValueError) as e:
        raise RuntimeError(f"the model-based reconstruction could not be prepared ({path}): "
                           f"{_failure_text(e, state.reports, mark)}") from None
    st = os.stat(path) if os.path.isfile(path) else None
    return {"model_file": path, "built": not existed, "seconds": time.perf_counter() - t, "pid": os.getpid(),
            "identity": None if st is None else [st.st_ino, st.st_mtime_ns]}


# -- the store --------------------------------------------------------------------------------

def _open_store(zarr: Any, path: str, spec: Dict[str, Any], frames_per_task: Optional[int], resume: bool,
                scan_path: str) -> Tuple[Any, int]:
    """The store's root group and its frames per chunk: a new store, or (resume) the existing
    one after checking that it was made for the same scan shape and parameters."""
    frames, wavelengths = spec["shape"][:2]
    n = spec["n"]
    if os.path.exists(path):
        if not resume:
            raise FileExistsError(f"{path} exists: resume it (resume=True, --resume) or choose another store")
        root = zarr.open_group(path, mode="r+")
        attrs = root.attrs.asdict()
        if attrs.get("format") != STORE_FORMAT:
            raise ValueError(f"{path} is not a store of korvexctcl.distributed")
        if attrs.get("digest") != spec["digest"]:
            stored = attrs.get("parameters", {})
            mine = _public_parameters(spec)
            differ = sorted(k for k in set(stored) | set(mine) if stored.get(k) != mine.get(k))
            raise ValueError(f"{path} was made with other parameters or another scan shape (differing: "
                             f"{', '.join(differ) or 'the digest'}); it cannot be resumed with these")
        stored_fpt = int(attrs["frames_per_task"])
        if frames_per_task is not None and int(frames_per_task) != stored_fpt:
            raise ValueError(f"{path} is chunked by {stored_fpt} frames per task; resume it with that many "
                             f"(or leave frames_per_task unset), not {frames_per_task}")
        return root, stored_fpt
    fpt = DEFAULT_FRAMES_PER_TASK[spec["method"]] if frames_per_task is None else int(frames_per_task)
    if fpt < 1:
        raise ValueError(f"frames_per_task must be at least 1, got {fpt}")
    if spec["method"] == "mbr" and fpt % MBR_FRAMES:
        raise ValueError(f"the model-based method reconstructs {MBR_FRAMES} frames at once: frames_per_task must "
                         f"be a multiple of {MBR_FRAMES}, got {fpt}")
    fpt = min(fpt, frames) if spec["method"] == "das" else fpt
    chunks = math.ceil(frames / fpt)
    root = zarr.open_group(path, mode="w-")
    root.create_dataset("images", shape=(frames, wavelengths, n, n), chunks=(fpt, wavelengths, n, n),
                        dtype=np.float32, compressor=None, fill_value=np.nan)
    root.create_dataset("done", shape=(chunks,), chunks=(1,), dtype=np.uint8, compressor=None, fill_value=0)
    root.create_dataset("seconds", shape=(chunks,), chunks=(1,), dtype=np.float64, compressor=None,
                        fill_value=np.nan)
    if spec["method"] == "mbr":
        root.create_dataset("relres", shape=(frames, wavelengths), chunks=(fpt, wavelengths), dtype=np.float32,
                            compressor=None, fill_value=np.nan)
    from .geometry import centred_axes

    # Both methods' images are centred on the origin (the delay-and-sum ones as the command's).
    pitch = spec["field_of_view"] / (n - 1)
    x, y = centred_axes(n, pitch)
    root.create_dataset("x", data=np.asarray(x, np.float64), compressor=None)
    root.create_dataset("y", data=np.asarray(y, np.float64), compressor=None)
    from . import __version__

    root.attrs.update({"format": STORE_FORMAT, "korvexctcl_version": __version__, "method": spec["method"],
                       "digest": spec["digest"], "parameters": _public_parameters(spec),
                       "scan": os.path.abspath(scan_path), "frames_per_task": fpt, "chunks": chunks,
                       "complete": False, "failed": []})
    return root, fpt


def _remove_partial_files(path: str) -> None:
    """Temporary chunk files a killed worker left behind (Zarr writes `<chunk>.<hex>.partial`
    and renames it), once no task of the run is running."""
    for folder, _, names in os.walk(path):
        for name in names:
            if name.endswith(".partial"):
                try:
                    os.remove(os.path.join(folder, name))
                except OSError:
                    pass


# -- progress ---------------------------------------------------------------------------------

class _Bar:
    """One text bar over all frames on a stream, redrawn at most ten times a second."""

    def __init__(self, total: int, done: int, stream: Any, enabled: bool) -> None:
        self.total, self.done, self.stream = total, done, stream
        self.enabled = enabled and total > 0
        self.first, self.start, self.last = done, time.perf_counter(), 0.0

    def add(self, frames: int) -> None:
        self.done += frames
        self.draw()

    def draw(self, force: bool = False) -> None:
        if not self.enabled:
            return
        now = time.perf_counter()
        if not force and self.done < self.total and now - self.last < 0.1:
            return
        self.last = now
        width = 30
        filled = width * self.done // self.total
        rate = (self.done - self.first) / (now - self.start) if now > self.start else 0.0
        self.stream.write(f"\rreconstructing {self.done}/{self.total} frames [{'#' * filled}{'.' * (width - filled)}]"
                          f" {rate:.1f} frames/s")
        self.stream.flush()

    def end(self) -> None:
        if self.enabled:
            self.draw(force=True)
            self.stream.write("\n")
            self.stream.flush()


# -- clusters ---------------------------------------------------------------------------------

def _cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # pragma: no cover - not Linux
        return os.cpu_count() or 1


def worker_environment(threads: int) -> Dict[str, str]:
    """The environment that gives a worker `threads` device threads: PoCL's CPU device takes
    POCL_MAX_PTHREAD_COUNT, the library's OpenMP loops (filter design, model building)
    OMP_NUM_THREADS."""
    threads = int(threads)
    if threads < 1:
        raise ValueError(f"threads must be at least 1, got {threads}")
    return {"POCL_MAX_PTHREAD_COUNT": str(threads), "OMP_NUM_THREADS": str(threads)}


def local_cluster(workers: int, threads: Optional[int] = None, *, keep_malloc_trim: bool = False,
                  env: Optional[Mapping[str, str]] = None, **cluster_kwargs: Any) -> Any:
    """A LocalCluster of `workers` worker processes (one task at a time each: the library runs
    one reconstruction at a time per process) that share this machine's cores.

    threads: device threads per worker, by default the cores available to this process divided
    evenly among the workers (at least one).  env: further variables for the workers.
    keep_malloc_trim: start the workers with Dask's MALLOC_TRIM_THRESHOLD_ (for measuring
    what leaving it out gains).  Other keywords go to LocalCluster (e.g. memory_limit).
    """
    distributed, _ = _require()
    import dask

    workers = int(workers)
    if workers < 1:
        raise ValueError(f"workers must be at least 1, got {workers}")
    threads = max(1, _cores() // workers) if threads is None else int(threads)
    environment = dict(worker_environment(threads))
    environment.update(env or {})
    # The nanny sets its pre-spawn variables in this (the client's) process and every worker
    # inherits them; they are replaced here by the per-worker threads, without the trim threshold
    # (which older releases of distributed list under "environ" instead).
    settings = {}
    for key in ("distributed.nanny.pre-spawn-environ", "distributed.nanny.environ"):
        values = dict(dask.config.get(key, default={}) or {})
        if not keep_malloc_trim:
            values.pop("MALLOC_TRIM_THRESHOLD_", None)
        for name in environment:
            values.pop(name, None)
        settings[key] = values
    cluster_kwargs.setdefault("dashboard_address", ":0")  # any free port: several clusters may run
    with dask.config.set(settings):
        return distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                        env=environment, **cluster_kwargs)


def _register(client: Any, plugin: Any) -> None:
    if hasattr(client, "register_plugin"):
        client.register_plugin(plugin, name=PLUGIN_NAME)
    else:
        client.register_worker_plugin(plugin, name=PLUGIN_NAME)


# -- the run ----------------------------------------------------------------------------------

def reconstruct_scan(scan_path: "os.PathLike[str] | str", out_store: "os.PathLike[str] | str", client: Any = None,
                     method: str = "das", frames_per_task: Optional[int] = None, resume: bool = False,
                     progress: bool = True, *, workers: Optional[int] = None,
                     on_chunk: Optional[Callable[[Dict[str, Any]], None]] = None, fix_malloc: bool = True,
                     **parameters: Any) -> Dict[str, Any]:
    """Reconstructs every frame of a scan in the toolkit's HDF5 layout on a Dask cluster and
    writes the images into the Zarr store `out_store` (the module's text describes it).

    client: a ``distributed.Client``; None starts a `local_cluster` of `workers` processes
        (default: one per four cores, at least one) for this run and closes it afterwards.
    method: "das" (the raw-to-image pipeline: deconvolution, resampling, delay-and-sum) or
        "mbr" (model-based, eight frames at once).
    frames_per_task: frames per task and per chunk of the store; default
        ``DEFAULT_FRAMES_PER_TASK[method]`` (a multiple of eight for "mbr"); on resume the store's.
    resume: continue the store: only the chunks not done are reconstructed.
    progress: one bar over all frames on standard error.
    on_chunk: called in the client with each finished chunk's record; an exception it raises
        (KeyboardInterrupt included) stops the run: the tasks not yet started are cancelled and
        the store is left incomplete, to be resumed.
    fix_malloc: let the workers undo MALLOC_TRIM_THRESHOLD_ (`neutralise_malloc_trim`).
    parameters:
        n (pixels; default from the field of view, even for "mbr"), field_of_view (metres;
        default 0.62 x the ring's radius), q (samples per pixel, 1), f_low, f_high (band in Hz,
        the command's: 1 MHz and 8 MHz or 0.4 fs; 0 leaves a side out), deconvolve (by the
        scan's impulse response, True), envelope ("das" only: the envelope image instead of the
        bipolar one, as korvex-recon makes them, both centred on the origin; False), correction (divide each image by the scan's energy correction, True), device,
        platform (OpenCL), and for "mbr": maxit (LSQR's limit, 0 for the library's),
        work_group_size, model_file (a path every worker can read; default the store's own),
        angles (radians, in channel order) and radius (metres) of the ring, by default those of
        the circle fitted to the scan's sensors.

    Returns the run's summary: store, method, shape, frames_per_task, chunks, chunks_run,
    chunks_skipped, records (one per chunk run), seconds, frames_per_second, complete, failed.
    Raises `FramesFailed` when images could not be reconstructed (every other chunk written).
    """
    distributed, zarr = _require()
    scan_path = os.path.abspath(os.fspath(scan_path))
    store = os.path.abspath(os.fspath(out_store))
    spec = _make_spec(scan_path, method, parameters)
    root, fpt = _open_store(zarr, store, spec, frames_per_task, resume, scan_path)
    if spec["method"] == "mbr" and spec.get("model_file") is None:
        spec["model_file"] = os.path.join(store, MODEL_NAME)
    elif spec["method"] == "mbr":
        spec["model_file"] = os.path.abspath(os.fspath(spec["model_file"]))
    frames, wavelengths = spec["shape"][:2]
    chunks = math.ceil(frames / fpt)
    done = np.asarray(root["done"][:])
    todo = [k for k in range(chunks) if not done[k]]
    summary: Dict[str, Any] = {
        "store": store, "method": spec["method"], "shape": spec["shape"], "n": spec["n"], "frames_per_task": fpt,
        "chunks": chunks, "chunks_run": [], "chunks_skipped": [k for k in range(chunks) if done[k]], "records": [],
        "seconds": 0.0, "frames_per_second": 0.0, "complete": False, "failed": [], "model": None,
    }
    bar = _Bar(frames, frames - sum(min(fpt, frames - k * fpt) for k in todo), sys.stderr, progress)
    own_cluster = None
    began = time.perf_counter()
    try:
        if todo:
            if client is None:
                count = workers if workers is not None else max(1, _cores() // 4)
                own_cluster = local_cluster(count)
                client = distributed.Client(own_cluster)
            _run_chunks(distributed, client, spec, store, scan_path, fpt, todo, summary, bar, on_chunk, fix_malloc)
    finally:
        if own_cluster is not None:
            client.close()
            own_cluster.close()
    bar.end()
    summary["seconds"] = time.perf_counter() - began
    run_frames = sum(r["frames"][1] - r["frames"][0] for r in summary["records"])
    summary["frames_per_second"] = run_frames / summary["seconds"] if summary["seconds"] > 0 else 0.0
    complete = not summary["failed"] and bool(np.all(np.asarray(root["done"][:]) == 1))
    if complete:
        _remove_partial_files(store)
    root.attrs.update({"complete": complete, "failed": summary["failed"]})
    summary["complete"] = complete
    if summary["failed"]:
        raise FramesFailed(summary)
    if not complete:  # pragma: no cover - every chunk either finished or failed above
        raise RuntimeError(f"{store}: chunks are missing although no task failed")
    return summary


def _run_chunks(distributed: Any, client: Any, spec: Dict[str, Any], store: str, scan_path: str, fpt: int,
                todo: List[int], summary: Dict[str, Any], bar: _Bar,
                on_chunk: Optional[Callable[[Dict[str, Any]], None]], fix_malloc: bool) -> None:
    frames = spec["shape"][0]
    _register(client, ContextPlugin(spec, fix_malloc))
    if spec["method"] == "mbr":
        summary["model"] = client.submit(_prepare_model, spec, fix_malloc, pure=False).result()
    futures = {}
    run = os.urandom(4).hex()
    for k in todo:
        start, stop = k * fpt, min((k + 1) * fpt, frames)
        future = client.submit(_reconstruct_chunk, spec, store, scan_path, k, start, stop, fix_malloc,
                               key=f"korvexctcl-chunk-{spec['digest'][:12]}-{run}-{k}", retries=0)
        futures[future.key] = (future, k, start, stop)
    finished = set()
    try:
        for future in distributed.as_completed([f for f, *_ in futures.values()]):
            _, k, start, stop = futures[future.key]
            finished.add(future.key)
            if future.status == "finished":
                record = future.result()
                summary["records"].append(record)
                summary["chunks_run"].append(k)
                bar.add(stop - start)
                if on_chunk is not None:
                    on_chunk(record)
                continue
            error = future.exception()
            if isinstance(error, FrameFailure):
                failures = error.failures
            else:  # the task could not run at all (e.g. its workers kept dying)
                text = f"{type(error).__name__}: {error}"
                failures = [(f, -1, text) for f in range(start, stop)]
            for f, w, reason in failures:
                summary["failed"].append({"frame": f, "wavelength": w, "chunk": k, "reason": reason})
    except BaseException:
        client.cancel([f for key, (f, *_) in futures.items() if key not in finished], force=True)
        bar.end()
        raise
    summary["records"].sort(key=lambda r: r["chunk"])
    summary["chunks_run"].sort()
    summary["failed"].sort(key=lambda r: (r["frame"], r["wavelength"]))


# -- command line -----------------------------------------------------------------------------

def add_arguments(parser: argparse.ArgumentParser) -> None:
    """Adds the distributed run's options to `parser` (those it does not have already):

    --workers N            start a local cluster of N worker processes sharing the cores
    --threads-per-worker T device threads of each local worker (default: cores / N)
    --scheduler ADDRESS    use a running cluster's scheduler instead (e.g. tcp://host:8786)
    --resume               continue the store: only the chunks not yet written are run
    --frames-per-task F    frames per task and per chunk of the store
    --method das|mbr       delay-and-sum pipeline or model-based (default das)

    `run_from_args` then needs ``input`` (the scan) and ``out`` (the store) from the parser,
    and takes ``pixels``, ``fov``, ``f_low``, ``f_high``, ``q``, ``device``, ``platform`` and
    ``quiet`` when the parser has them (None or absent: the defaults of `reconstruct_scan`), and
    ``envelope`` for das.
    """
    taken = set(getattr(parser, "_option_string_actions", {}))
    group = parser.add_argument_group("distributed run (a Zarr store written by worker processes; needs "
                                      f"{EXTRA})")

    def add(flag: str, **kwargs: Any) -> None:
        if flag not in taken:
            group.add_argument(flag, **kwargs)

    add("--workers", type=int, metavar="N",
        help="reconstruct with N worker processes of a local cluster, which share this machine's cores; "
             "--out is then a Zarr store (e.g. study.zarr)")
    add("--threads-per-worker", type=int, metavar="T",
        help="device threads of each local worker (default: the cores divided among the workers)")
    add("--scheduler", metavar="ADDRESS",
        help="instead of --workers: the address of a running cluster's scheduler (tcp://host:8786); its "
             "workers need korvexctcl and an OpenCL device, and must read the scan and write the store by the "
             "same paths")
    add("--resume", action="store_true",
        help="continue the store of an interrupted or failed run: only chunks not yet written are reconstructed")
    add("--frames-per-task", type=int, metavar="F",
        help=f"frames per task and per chunk of the store (default {DEFAULT_FRAMES_PER_TASK['das']} for das, "
             f"{DEFAULT_FRAMES_PER_TASK['mbr']} for mbr; a multiple of {MBR_FRAMES} for mbr)")
    add("--method", choices=METHODS, default="das",
        help="das: deconvolution and delay-and-sum; mbr: model-based, eight frames at once (default: %(default)s)")


def wanted(args: argparse.Namespace) -> bool:
    """Whether the parsed arguments ask for a distributed run (--workers or --scheduler)."""
    return getattr(args, "workers", None) is not None or getattr(args, "scheduler", None) is not None


def run_from_args(args: argparse.Namespace) -> int:
    """Runs what `add_arguments`' options ask for; returns the exit status: 0 done, 1 frames
    failed or the cluster failed, 2 bad arguments or input, 130 interrupted.  Messages go to
    standard error, the summary line to standard output."""
    prog = "korvex-recon"
    try:
        distributed, _ = _require()
    except ImportError as e:
        print(f"{prog}: error: {e}", file=sys.stderr)
        return 2
    workers, scheduler = getattr(args, "workers", None), getattr(args, "scheduler", None)
    if workers is not None and scheduler is not None:
        print(f"{prog}: error: give --workers or --scheduler, not both", file=sys.stderr)
        return 2
    if workers is not None and workers < 1:
        print(f"{prog}: error: --workers must be at least 1", file=sys.stderr)
        return 2
    parameters = {}
    method = getattr(args, "method", "das")
    if method == "das" and getattr(args, "envelope", None) is not None:
        parameters["envelope"] = bool(args.envelope)
    for name, key in (("pixels", "n"), ("fov", "field_of_view"), ("f_low", "f_low"), ("f_high", "f_high"),
                      ("q", "q"), ("device", "device"), ("platform", "platform")):
        value = getattr(args, name, None)
        if value is not None:
            parameters[key] = value
    # A results file (--out results.h5): the run writes its store beside it, then the file.
    results_file = None
    store = args.out
    if str(args.out).lower().endswith((".h5", ".hdf5")):
        results_file = str(args.out)
        store = os.path.splitext(results_file)[0] + ".zarr"
    cluster = client = None
    try:
        if scheduler is not None:
            client = distributed.Client(scheduler)
        else:
            cluster = local_cluster(workers or max(1, _cores() // 4), getattr(args, "threads_per_worker", None))
            client = distributed.Client(cluster)
        summary = reconstruct_scan(args.input, store, client, method=method,
                                   frames_per_task=getattr(args, "frames_per_task", None),
                                   resume=bool(getattr(args, "resume", False)),
                                   progress=not getattr(args, "quiet", False), **parameters)
    except FramesFailed as e:
        s = e.summary
        for f in s["failed"][:20]:
            print(f"{prog}: {_image_name(f['frame'], f['wavelength'])}: {f['reason']}", file=sys.stderr)
        frames = sorted({f["frame"] for f in s["failed"]})
        print(f"{prog}: error: {len(frames)} frame{'s' if len(frames) != 1 else ''} not reconstructed: "
              f"{', '.join(map(str, frames))}; every other chunk is written to {s['store']}; repair the input and "
              f"run again with --resume", file=sys.stderr)
        return 1
    except (FileExistsError, ValueError, TypeError) as e:
        print(f"{prog}: error: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"{prog}: error: interrupted; the store is incomplete: run again with --resume", file=sys.stderr)
        return 130
    except (OSError, RuntimeError) as e:
        print(f"{prog}: error: {e}", file=sys.stderr)
        return 1
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
    frames = summary["shape"][0]
    print(f"reconstructed {frames} frames x {summary['shape'][1]} wavelengths at {summary['n']} x {summary['n']} "
          f"pixels into {summary['store']} ({len(summary['chunks_run'])} chunks run, "
          f"{len(summary['chunks_skipped'])} already done): {summary['frames_per_second']:.1f} frames/s", flush=True)
    if results_file is not None:
        try:
            write_results_from_store(store, results_file, args.input)
        except (OSError, ValueError) as e:
            print(f"{prog}: error: {results_file}: {e}", file=sys.stderr)
            return 1
        print(f"wrote {results_file}", flush=True)
    return 0


def write_results_from_store(store: str, path: str, scan_path: str) -> str:
    """The results file of a complete store (`results.write_results`): its images and axes,
    with two or more wavelengths the Hb/HbO2 maps, sO2 and THb (as korvex-recon computes them),
    and the run's parameters with the input's SHA-256."""
    from . import __version__, oxygenation
    from .results import sha256_of, write_results
    from .scan import open_scan

    _, zarr = _require()
    root = zarr.open_group(store, mode="r")
    if not root.attrs.get("complete"):
        raise ValueError(f"the store {store} is not complete: run again with --resume")
    images = np.asarray(root["images"][:])
    parameters = {k: v for k, v in root.attrs.asdict().items() if isinstance(v, (str, int, float, bool))}
    parameters.update(input_file=os.path.basename(scan_path), input_sha256=sha256_of(scan_path),
                      library_version=__version__, store=os.path.basename(store))
    with open_scan(scan_path) as scan:
        wavelengths = None if scan.wavelengths is None else np.asarray(scan.wavelengths, dtype=np.float64)
    unmixed = so2 = thb = None
    names = ("Hb", "HbO2")
    if wavelengths is not None and wavelengths.size >= 2 and images.shape[1] == wavelengths.size:
        unmixed = oxygenation.unmix_chromophores(images, wavelengths, names)
        mask = oxygenation.signal_mask(images)
        so2, thb = oxygenation.so2(unmixed, names, mask=mask), oxygenation.thb(unmixed, names, mask=mask)
        parameters["wavelengths"] = wavelengths
    return write_results(path, images, np.asarray(root["x"][:]), np.asarray(root["y"][:]), parameters,
                         unmixed=unmixed, so2=so2, thb=thb, chromophores=names if unmixed is not None else None)


def main(argv: Optional[Sequence[str]] = None) -> int:
    """``python -m korvexctcl.distributed SCAN --out STORE [options]``."""
    parser = argparse.ArgumentParser(prog="python -m korvexctcl.distributed",
                                     description="Reconstruct a scan (the toolkit's HDF5 layout) on a Dask cluster "
                                                 "into a Zarr store.")
    parser.add_argument("input", help="the scan")
    parser.add_argument("--out", required=True, metavar="STORE", help="the Zarr store to write (a folder)")
    parser.add_argument("-n", "--pixels", type=int, metavar="N", help="image side in pixels")
    parser.add_argument("--fov", type=float, metavar="M", help="image side in metres")
    parser.add_argument("--f-low", type=float, metavar="HZ", help="high-pass cut-off (default 1 MHz)")
    parser.add_argument("--f-high", type=float, metavar="HZ", help="low-pass cut-off (default 8 MHz, at most 0.4 fs)")
    parser.add_argument("--q", type=float, metavar="Q", help="resampled time samples per pixel (default 1)")
    parser.add_argument("--device", metavar="NAME", help="OpenCL device")
    parser.add_argument("--platform", metavar="NAME", help="OpenCL platform")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    add_arguments(parser)
    args = parser.parse_args(argv)
    if not wanted(args):
        args.workers = max(1, _cores() // 4)
    return run_from_args(args)


if __name__ == "__main__":  # pragma: no cover
    sys.exit(main())
