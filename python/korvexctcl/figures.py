"""PNG figures of reconstructed images and oxygenation maps: axes in millimetres, a colour bar,
a colour range that a few extreme pixels do not set (matplotlib, drawn off-screen without
pyplot, so nothing global is touched).

Colour ranges (`colour_range`):

* an envelope image (no negative pixel, or ``envelope=True``): 0 at the bottom, the 99.5th
  percentile of the image at the top: the brightest 0.5 % of the pixels saturate, so that one
  bright spot or a hot pixel does not leave everything else black;
* a bipolar image: symmetric about 0, -/+ the 99.5th percentile of |image|, so that 0 is the
  middle of the colour map.

sO2 maps are drawn on a fixed 0 ... 1 scale over the envelope in grey: pixels masked for too
little signal (NaN) are transparent, so the grey anatomy shows through them.
"""
from __future__ import annotations

from typing import TYPE_CHECKING, BinaryIO, Optional, Sequence, Tuple, Union

import numpy as np

from .geometry import centred_axes

if TYPE_CHECKING:
    from matplotlib.figure import Figure

__all__ = ["image_figure", "so2_figure", "thb_figure", "colour_range", "save_png", "TOP_PERCENTILE"]

TOP_PERCENTILE = 99.5


def colour_range(image: np.ndarray, envelope: Optional[bool] = None,
                 top: float = TOP_PERCENTILE) -> Tuple[float, float]:
    """(vmin, vmax) of the figure of `image` (NaN pixels ignored): (0, P_top) for an envelope,
    (-P_top(|image|), +P_top(|image|)) for a bipolar image.  `envelope` None: an envelope when no
    finite pixel is negative.  A range that collapses (a blank image) becomes (0, 1) or (-1, 1)."""
    a = np.asarray(image, dtype=np.float64)
    a = a[np.isfinite(a)]
    if envelope is None:
        envelope = a.size == 0 or a.min() >= 0
    if a.size == 0:
        return (0.0, 1.0) if envelope else (-1.0, 1.0)
    if envelope:
        high = float(np.percentile(a, top))
        return (0.0, high if high > 0 else (float(a.max()) if a.max() > 0 else 1.0))
    high = float(np.percentile(np.abs(a), top))
    if not high > 0:
        high = float(np.abs(a).max()) or 1.0
    return (-high, high)


def _extent(n_rows: int, n_cols: int, pitch: float, x: Optional[Sequence[float]],
            y: Optional[Sequence[float]]) -> Tuple[float, float, float, float]:
    if x is None or y is None:
        cx, cy = centred_axes(n_cols, pitch)
        if n_rows != n_cols:
            cy = centred_axes(n_rows, pitch)[1]
        x, y = cx, cy
    xs, ys = np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64)
    hx = (xs[-1] - xs[0]) / (len(xs) - 1) / 2 if len(xs) > 1 else pitch / 2
    hy = (ys[0] - ys[-1]) / (len(ys) - 1) / 2 if len(ys) > 1 else pitch / 2
    return ((xs[0] - hx) * 1e3, (xs[-1] + hx) * 1e3, (ys[-1] - hy) * 1e3, (ys[0] + hy) * 1e3)


def _canvas(dpi: int) -> Tuple["Figure", object]:
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    fig = Figure(figsize=(6.4, 5.2), dpi=dpi)
    FigureCanvasAgg(fig)
    return fig, fig.add_subplot(1, 1, 1)


def _labels(ax: object, title: Optional[str]) -> None:
    ax.set_xlabel("x (mm)")  # type: ignore[attr-defined]
    ax.set_ylabel("y (mm)")  # type: ignore[attr-defined]
    if title:
        ax.set_title(title)  # type: ignore[attr-defined]


def image_figure(image: np.ndarray, pitch: float, title: Optional[str] = None, cmap: str = "gray",
                 dpi: int = 100, *, x: Optional[Sequence[float]] = None, y: Optional[Sequence[float]] = None,
                 envelope: Optional[bool] = None, label: Optional[str] = None) -> "Figure":
    """A figure of one image ([row, col], row 0 at the top) with pixel pitch `pitch` in metres,
    on axes in millimetres: the pixel centres at `x` (per column) and `y` (per row) in metres,
    by default the grid centred on the origin (`geometry.centred_axes`).  The colour range is
    `colour_range(image, envelope)`; the colour bar is labelled `label`."""
    img = np.asarray(image)
    fig, ax = _canvas(dpi)
    vmin, vmax = colour_range(img, envelope)
    is_envelope = vmin == 0.0
    shown = ax.imshow(img, cmap=cmap, origin="upper", extent=_extent(img.shape[0], img.shape[1], pitch, x, y),
                      interpolation="nearest", vmin=vmin, vmax=vmax)
    _labels(ax, title)
    if label is None:
        label = "envelope (a.u.)" if is_envelope else "amplitude (a.u.)"
    fig.colorbar(shown, ax=ax, label=label, extend="max" if is_envelope else "both")
    return fig


def so2_figure(so2: np.ndarray, background: np.ndarray, pitch: float, title: Optional[str] = None,
               dpi: int = 100, *, x: Optional[Sequence[float]] = None, y: Optional[Sequence[float]] = None,
               cmap: str = "RdBu_r") -> "Figure":
    """An sO2 map (fractions; NaN where masked) on a fixed 0 ... 1 colour scale, drawn over
    `background` (e.g. the mean envelope over the wavelengths) in grey, which shows through
    the masked pixels."""
    import matplotlib

    s = np.asarray(so2, dtype=np.float64)
    fig, ax = _canvas(dpi)
    extent = _extent(s.shape[0], s.shape[1], pitch, x, y)
    lo, hi = colour_range(background, True)
    ax.imshow(background, cmap="gray", origin="upper", extent=extent, interpolation="nearest", vmin=lo, vmax=hi)
    colours = matplotlib.colormaps[cmap].with_extremes(bad=(0, 0, 0, 0))
    shown = ax.imshow(np.ma.masked_invalid(s), cmap=colours, origin="upper", extent=extent,
                      interpolation="nearest", vmin=0.0, vmax=1.0)
    _labels(ax, title)
    fig.colorbar(shown, ax=ax, label="sO2 (fraction; grey: too little signal)")
    return fig


def thb_figure(thb: np.ndarray, background: np.ndarray, pitch: float, title: Optional[str] = None,
               dpi: int = 100, *, x: Optional[Sequence[float]] = None, y: Optional[Sequence[float]] = None,
               cmap: str = "inferno") -> "Figure":
    """A total haemoglobin map (NaN where masked) from 0 to its 99.5th percentile, over
    `background` in grey as `so2_figure`."""
    import matplotlib

    t = np.asarray(thb, dtype=np.float64)
    fig, ax = _canvas(dpi)
    extent = _extent(t.shape[0], t.shape[1], pitch, x, y)
    lo, hi = colour_range(background, True)
    ax.imshow(background, cmap="gray", origin="upper", extent=extent, interpolation="nearest", vmin=lo, vmax=hi)
    colours = matplotlib.colormaps[cmap].with_extremes(bad=(0, 0, 0, 0))
    vmin, vmax = colour_range(np.clip(t, 0, None), True)
    shown = ax.imshow(np.ma.masked_invalid(t), cmap=colours, origin="upper", extent=extent,
                      interpolation="nearest", vmin=vmin, vmax=vmax)
    _labels(ax, title)
    fig.colorbar(shown, ax=ax, label="THb = Hb + HbO2 (relative; grey: too little signal)", extend="max")
    return fig


def save_png(fig: "Figure", target: Union[str, BinaryIO]) -> None:
    """Writes the figure as PNG at its own size and resolution (so that its data coordinates map
    to the file's pixels through ``fig.axes[0].transData``)."""
    fig.savefig(target, format="png", dpi=fig.dpi)
