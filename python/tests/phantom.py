"""The demo's phantom scan for the tests, written by the demo's own script (scripts/phantom_scan.py)."""
from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import h5py
import numpy as np

REPOSITORY = Path(__file__).resolve().parents[2]
SCRIPT = REPOSITORY / "scripts" / "phantom_scan.py"


def write_phantom(path: Path, frames: int = 1, channels: int = 256) -> Path:
    subprocess.run([sys.executable, str(SCRIPT), str(path), "--frames", str(frames), "--channels", str(channels)],
                   check=True, capture_output=True, env=dict(os.environ))
    return path


def truth(path: Path) -> dict:
    with h5py.File(path, "r") as f:
        return {k: np.asarray(f.attrs[f"phantom_{k}"]) for k in ("so2", "thb", "centres", "radii")}


def inside(x: np.ndarray, y: np.ndarray, centre, radius: float) -> np.ndarray:
    """Pixels (rows = y, cols = x) whose centre lies within `radius` of `centre`."""
    X, Y = np.meshgrid(x, y)
    return (X - centre[0]) ** 2 + (Y - centre[1]) ** 2 <= radius ** 2
