"""The C interface of libkorvexctcl through ctypes.

Finds and loads the shared library (the package's own copy, or the one that
``KORVEXCTCL_LIBRARY`` names), points ``KORVEXFILES1`` at the kernel program beside it unless
the user set that variable, declares the prototypes of the exported functions, mirrors the
parameter records that cross the interface, and runs every call under one lock: the library
keeps one process-wide device context and serialises its calls.

The library's report lines never reach standard output from here: a report sink (the export
``SetReportSink``) hands every line to Python.  During a call the lines are collected; a failed
call raises `Error` whose message holds them, and a successful call's lines go to the
``logging`` logger ``korvexctcl`` (warnings such as a model that could not be saved at WARNING,
the device and file lines at INFO, the model build's and the solver's progress at DEBUG), so a
notebook shows what matters and a script can silence or redirect it.
"""
from __future__ import annotations

import atexit
import contextlib
import ctypes
import logging
import os
import re
import threading
from ctypes import POINTER, c_char_p, c_double, c_float, c_int, c_int32, c_void_p
from pathlib import Path
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple

__all__ = ["Error", "BPSetupParams", "ReconParams", "MBRSolveOptions", "LOCK", "library", "library_path", "call", "has", "reports",
           "Reports", "LOGGER"]

LIBRARY_ENV = "KORVEXCTCL_LIBRARY"
KERNEL_DIR_ENV = "KORVEXFILES1"
LIBRARY_NAME = "libkorvexctcl.so"

# Every call into the library, and every change of its context, holds this lock.
LOCK = threading.RLock()


class Error(RuntimeError):
    """A call of the library failed.

    ``operation`` names the C function (``"DeconvInterpRecon2D"``, ``"InitCL"``, ...).  The
    library prints its own report of an OpenCL failure (status name, code, source line) on
    standard output before it returns; the device context stays usable.
    """

    def __init__(self, operation: str, detail: Optional[str] = None, lines: Optional[List[str]] = None) -> None:
        self.operation = operation
        self.lines = list(lines or [])
        if detail is None:
            detail = "\n".join(self.lines) if self.lines else "the library gave no reason"
        super().__init__(f"{operation} failed: {detail}")


class BPSetupParams(ctypes.Structure):
    """The set-up record of ``BackProjectionSetup`` (128 bytes)."""

    _fields_ = [
        ("impulse", POINTER(c_double)),
        ("radius", POINTER(c_double)),
        ("angles", POINTER(c_double)),
        ("f_low", c_double),
        ("f_high", c_double),
        ("fs", c_double),
        ("c", c_double),
        ("q", c_double),
        ("near_distance", c_double),
        ("far_distance", c_double),
        ("angle_offset", c_double),
        ("impulse_length", c_int32),
        ("radius_rows", c_int32),
        ("radius_cols", c_int32),
        ("angle_count", c_int32),
        ("channels", c_int32),
        ("sensors", c_int32),
        ("n", c_int32),
        ("radii_count", c_int32),
        ("work_group_size", c_int32),
        ("reserved", c_int32),
    ]


class ReconParams(ctypes.Structure):
    """The record of the raw-to-image pipeline (180 bytes read, 184 with the alignment)."""

    _fields_ = [
        ("near_distance", c_double),
        ("far_distance", c_double),
        ("power", c_double * 8),
        ("c", c_double * 8),
        ("fs", c_double),
        ("q", c_double),
        ("raw_count", c_int32),
        ("channels", c_int32),
        ("in_extra", c_int32),
        ("N", c_int32),
        ("n", c_int32),
        ("maxit", c_int32),
    ]


class MBRSolveOptions(ctypes.Structure):
    """The options and per-frame outputs of ``ReconMBRWithOptions`` (328 bytes, every field 4
    bytes wide); ``size`` must hold ``ctypes.sizeof(MBRSolveOptions)``."""

    _fields_ = [
        ("size", c_int32),
        ("solver", c_int32),  # 0 LSQR as ReconMBR, 1 damped LSQR, 2 non-negative
        ("frame_band", c_int32),  # 0 the set-up's band, 1 without its high-pass
        ("maxit", c_int32),
        ("tol", c_float),
        ("nn_maxit", c_int32),
        ("nn_tol", c_float),
        ("reserved", c_int32),
        ("damping", c_float * 8),  # < 0: the model's default
        # outputs
        ("damping_used", c_float * 8),
        ("model_norm", c_float),
        ("reserved_out", c_int32),
        ("iterations", c_int32 * 8),
        ("flags", c_int32 * 8),
        ("relative_residual", c_float * 8),
        ("residual_norm", c_float * 8),
        ("solution_norm", c_float * 8),
        ("nn_iterations", c_int32 * 8),
        ("nn_flags", c_int32 * 8),
    ]


# The records' layout is part of the C interface: a mismatch here would hand the library
# garbage, so it is checked once at import.
assert ctypes.sizeof(BPSetupParams) == 128 and BPSetupParams.impulse_length.offset == 88
assert BPSetupParams.reserved.offset == 124
assert ctypes.sizeof(ReconParams) == 184 and ReconParams.fs.offset == 144 and ReconParams.n.offset == 176
assert ctypes.sizeof(MBRSolveOptions) == 328 and MBRSolveOptions.damping.offset == 32
assert MBRSolveOptions.damping_used.offset == 64 and MBRSolveOptions.model_norm.offset == 96
assert MBRSolveOptions.iterations.offset == 104 and MBRSolveOptions.flags.offset == 136
assert MBRSolveOptions.relative_residual.offset == 168 and MBRSolveOptions.residual_norm.offset == 200
assert MBRSolveOptions.solution_norm.offset == 232 and MBRSolveOptions.nn_iterations.offset == 264
assert MBRSolveOptions.nn_flags.offset == 296

_P = c_void_p  # arrays are passed as addresses: NumPy's buffers, no ctypes array objects

# name: (result type, argument types).  Functions that later versions add (the model-based
# and wavelet entry points) join this table; `has` tells whether the loaded library has them.
_PROTOTYPES: Dict[str, Tuple[Any, list]] = {
    "InitCL": (c_int, [c_char_p, c_char_p, c_char_p]),
    "CleanUpCL": (None, []),
    "clErrorMessage": (c_char_p, [c_int]),
    "DoRecon2D": (c_int, [_P, _P, _P, c_int32, c_float, c_float, c_float, c_int32, c_int32]),
    "DoRecon3D": (c_int, [_P, _P, _P, c_int32, c_float, c_float, c_float, c_int32, c_int32]),
    "BackProjectionSetup": (c_int, [_P, _P, _P, POINTER(BPSetupParams)]),
    "SetSensorSpectraAndChannels": (c_int, [_P, _P, c_int32, c_int32]),
    "Deconv": (c_int, [_P, _P, c_int32, c_int32, c_float]),
    "DeconvInterp2D": (c_int, [_P, _P, c_int32, c_int32, c_float, c_int32, c_int32]),
    "DeconvInterpRecon2D": (c_int, [_P, _P, _P, POINTER(ReconParams)]),
    "DeconvInterpRecon3D": (c_int, [_P, _P, _P, POINTER(ReconParams)]),
    "cUnmix_M_pinv": (None, [_P, _P, _P, _P] + [c_int32] * 9),
    "PrepareMBR": (c_int, [POINTER(BPSetupParams), c_char_p]),
    "ReconMBR": (c_int, [_P, _P, POINTER(ReconParams)]),
    "ReconMBRWithOptions": (c_int, [_P, _P, POINTER(ReconParams), POINTER(MBRSolveOptions)]),
    "ReleaseMBR": (c_int, []),
    "clSetFiltersD": (c_int, [_P, _P, c_int32]),
    "clWLLoadModel": (c_int, [c_char_p]),
    "clReconWL": (c_int, [_P, _P] + [c_int32] * 5),
}

LOGGER = logging.getLogger("korvexctcl")
# Lines of a successful call that say something went less well than asked.
_WARNING = re.compile(r"^(Error|Warning)|could not|not saved|cannot be checked")
# The device, the files and the outcome of the model-based solver; everything else (the model
# build's projections, memory and statistics lines, the solver's iterations) is progress.
_INFO = re.compile(r"^(Using OpenCL|Load: |Save: |Frame \d+: (iter|lambda)|MBR |PrepareMBR: )")

_SINK_TYPE = ctypes.CFUNCTYPE(None, c_char_p, c_void_p)


class Reports:
    """The library's lines of one call (or block of calls); see `reports`."""

    def __init__(self) -> None:
        self.lines: List[str] = []
        self._consumed = False

    def error(self, operation: str) -> Error:
        """The `Error` of a failed call, holding the lines so far; they are then not logged."""
        self._consumed = True
        return Error(operation, lines=self.lines)


_collecting: List[Reports] = []  # innermost last; changed only by holders of LOCK
_listeners: List[Callable[[str], None]] = []


def _log(line: str) -> None:
    if _WARNING.search(line):
        LOGGER.warning("%s", line)
    elif _INFO.search(line):
        LOGGER.info("%s", line)
    else:
        LOGGER.debug("%s", line)


def _take(line: Optional[bytes], user: Any) -> None:
    # May run on the library's worker threads (the model build's progress): ctypes takes the
    # interpreter lock, and appending to a list is atomic under it.
    text = line.decode("utf-8", "replace") if line else ""
    for listener in list(_listeners):
        listener(text)
    if _collecting:
        _collecting[-1].lines.append(text)
    else:
        _log(text)


_sink = _SINK_TYPE(_take)


def add_listener(listener: Callable[[str], None]) -> None:
    """Also hands every report line to `listener` (which must not call the library)."""
    _listeners.append(listener)


def remove_listener(listener: Callable[[str], None]) -> None:
    with contextlib.suppress(ValueError):
        _listeners.remove(listener)


@contextlib.contextmanager
def reports() -> Iterator[Reports]:
    """Holds the call lock and collects the library's lines for the block; at its end the lines
    no `Reports.error` took go to the logger."""
    with LOCK:
        collected = Reports()
        _collecting.append(collected)
        try:
            yield collected
        finally:
            _collecting.pop()
            if not collected._consumed:
                for line in collected.lines:
                    _log(line)


def _restore_standard_output() -> None:
    # At exit the interpreter may be gone before a line comes: the library prints again.
    lib = _library
    if lib is not None and hasattr(lib, "SetReportSink"):
        lib.SetReportSink(_SINK_TYPE(), None)  # a null function pointer

_library: Optional[ctypes.CDLL] = None
_library_path: Optional[Path] = None


def _find_library() -> Path:
    named = os.environ.get(LIBRARY_ENV)
    if named:
        path = Path(named)
        if not path.is_file():
            raise Error("loading the library", f"{LIBRARY_ENV}={named} is not a file")
        return path.resolve()
    own = Path(__file__).resolve().parent / "lib" / LIBRARY_NAME
    if own.is_file():
        return own
    raise Error(
        "loading the library",
        f"no {LIBRARY_NAME} in {own.parent} (install the package with `pip install ./python`, "
        f"or set {LIBRARY_ENV} to a built library)",
    )


def library() -> ctypes.CDLL:
    """The loaded library with its prototypes declared (loaded on first use)."""
    global _library, _library_path
    if _library is not None:
        return _library
    with LOCK:
        if _library is None:
            path = _find_library()
            # The kernel program is installed beside the library; the library reads this
            # variable when InitCL loads the program.
            os.environ.setdefault(KERNEL_DIR_ENV, str(path.parent))
            lib = ctypes.CDLL(str(path))
            for name, (restype, argtypes) in _PROTOTYPES.items():
                if hasattr(lib, name):
                    function = getattr(lib, name)
                    function.restype = restype
                    function.argtypes = argtypes
            if hasattr(lib, "SetReportSink"):
                lib.SetReportSink.restype = c_int
                lib.SetReportSink.argtypes = [_SINK_TYPE, c_void_p]
                lib.SetReportSink(_sink, None)
                atexit.register(_restore_standard_output)
            _library_path = path
            _library = lib
    return _library


def library_path() -> Path:
    """The file of the loaded library (loads it if needed)."""
    library()
    assert _library_path is not None
    return _library_path


def has(name: str) -> bool:
    """Whether the loaded library exports the function `name`."""
    return hasattr(library(), name)


def function(name: str) -> Callable[..., Any]:
    lib = library()
    if not hasattr(lib, name):
        raise Error(name, "this build of the library does not export it")
    return getattr(lib, name)


def call(name: str, *args: Any) -> None:
    """Calls `name` under the lock; a non-zero result raises `Error` naming the function and
    holding the library's lines."""
    fn = function(name)
    with reports() as lines:
        result = fn(*args)
        if result not in (None, 0):
            raise lines.error(name)


def context_exists() -> bool:
    """Whether the library holds a device context (its exported context pointer is set)."""
    return bool(c_void_p.in_dll(library(), "KorvexGpu").value)
