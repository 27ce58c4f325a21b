"""Synthetic recordings for the tests and the benchmark: ring and spherical arrays, and point
sources seen through them as short Gaussian pulses at the times of flight."""
from __future__ import annotations

from typing import Iterable, Optional, Sequence

import numpy as np

FS = 40e6  # Hz
C = 1500.0  # m/s
SAMPLES = 2030
RADIUS = 0.04  # m


def ring(count: int = 256, radius: float = RADIUS) -> np.ndarray:
    """(count, 2) positions on a circle about the origin, metres."""
    angle = 2 * np.pi * np.arange(count) / count
    return radius * np.stack([np.cos(angle), np.sin(angle)], axis=1)


def sphere(count: int = 256, radius: float = RADIUS) -> np.ndarray:
    """(count, 3) positions spread evenly over a sphere about the origin (Fibonacci lattice)."""
    k = np.arange(count) + 0.5
    z = 1 - 2 * k / count
    phi = np.pi * (1 + 5**0.5) * k
    r = np.sqrt(1 - z * z)
    return radius * np.stack([r * np.cos(phi), r * np.sin(phi), z], axis=1)


def pulses(sensors: np.ndarray, sources: Iterable[Sequence[float]], fs: float = FS, c: float = C,
           samples: int = SAMPLES, t0: float = 0.0, width: float = 1.5,
           amplitudes: Optional[Sequence[float]] = None) -> np.ndarray:
    """(sensors, samples) float64: each source's pulse (Gaussian, `width` samples) at every
    sensor at its time of flight; sample k is taken at t0 + k / fs."""
    sensors = np.asarray(sensors, dtype=np.float64)
    sources = [np.asarray(s, dtype=np.float64) for s in sources]
    amplitudes = [1.0] * len(sources) if amplitudes is None else amplitudes
    k = np.arange(samples, dtype=np.float64)
    out = np.zeros((len(sensors), samples))
    for source, a in zip(sources, amplitudes):
        position = np.zeros(sensors.shape[1])
        position[: len(source)] = source
        d = np.sqrt(((sensors - position) ** 2).sum(axis=1))
        t = (d / c - t0) * fs
        out += a * np.exp(-0.5 * ((k[None, :] - t[:, None]) / width) ** 2)
    return out


def recording(sensors: np.ndarray, sources: Iterable[Sequence[float]], amplitude: float = 3000.0,
              baseline: float = 20000.0, noise: float = 0.0, seed: int = 0, **kwargs) -> np.ndarray:
    """(channels, samples) uint16 raw recording of the point sources on an ADC offset."""
    raw = baseline + amplitude * pulses(sensors, sources, **kwargs)
    if noise:
        raw += np.random.default_rng(seed).normal(0.0, noise, raw.shape)
    return np.clip(np.rint(raw), 0, 65535).astype(np.uint16)


def peak_position(image: np.ndarray, x: np.ndarray, y: np.ndarray) -> tuple:
    """(x, y) in metres of the brightest pixel of an image indexed [row, col]."""
    row, col = np.unravel_index(int(np.argmax(image)), image.shape)
    return float(x[col]), float(y[row])
