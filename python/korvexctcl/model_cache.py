"""Where the model-based reconstruction keeps its model files when the caller names none.

Building the model of a ring takes seconds to minutes, loading it a fraction of that, so every
model is kept in the user's cache folder (``$XDG_CACHE_HOME/korvexctcl``, by default
``~/.cache/korvexctcl``) under a name made of a SHA-256 digest of everything the model is
built from: the image side, the time grid (sampling rate, speed of sound, samples per pixel,
near and far distance), the ring's radius, the sensors' angles and count, and the version of
the file's layout.  The band limits and the impulse response only shape the deconvolution of
each frame, not the model, so they do not enter the name: rings that differ only in those
share a model.  Two geometries therefore never share a file, and the same geometry finds its
file again in the next session.
"""
from __future__ import annotations

import hashlib
import os
import struct
import warnings
from pathlib import Path
from typing import Optional

import numpy as np

__all__ = ["cache_folder", "model_name", "default_model_path", "warn_once"]

# Changes whenever a model file of the same geometry would hold something else.
FORMAT = b"korvexctcl model-based CHS4 1"

_warned = False


def cache_folder() -> Path:
    """``$XDG_CACHE_HOME/korvexctcl``; a relative or empty XDG_CACHE_HOME is ignored, as the
    XDG base directory rules say, for ``~/.cache/korvexctcl``."""
    base = os.environ.get("XDG_CACHE_HOME", "")
    root = Path(base) if base and os.path.isabs(base) else Path.home() / ".cache"
    return root / "korvexctcl"


def model_name(*, n: int, fs: float, c: float, q: float, near: float, far: float, radius: float,
               angles: np.ndarray, sensors: int) -> str:
    """``mbr-<32 hex digits>.chs4`` for a model of these inputs, given exactly as the library
    gets them (its units: MHz, mm/us, mm)."""
    digest = hashlib.sha256()
    digest.update(FORMAT + b"\0")
    digest.update(struct.pack("<qq", int(n), int(sensors)))
    digest.update(struct.pack("<6d", fs, c, q, near, far, radius))
    a = np.ascontiguousarray(angles, dtype="<f8")
    digest.update(struct.pack("<q", a.size))
    digest.update(a.tobytes())
    return f"mbr-{digest.hexdigest()[:32]}.chs4"


def warn_once(message: str) -> None:
    global _warned
    if not _warned:
        _warned = True
        warnings.warn(message, RuntimeWarning, stacklevel=4)


def default_model_path(name: str) -> Optional[Path]:
    """The path of model `name` in the cache folder, the folder made (mode 0700) when missing;
    None, with one warning per process, when there is no folder to write to (the model is then
    built each time)."""
    folder = cache_folder()
    try:
        folder.mkdir(mode=0o700, parents=True, exist_ok=True)
        if not folder.is_dir() or not os.access(folder, os.W_OK | os.X_OK):
            raise PermissionError(f"{folder} is not a folder this user can write to")
    except OSError as e:
        warn_once(f"korvexctcl: no model cache ({e}); the model-based reconstruction builds its model each time")
        return None
    return folder / name
