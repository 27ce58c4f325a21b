"""PNG figures of reconstructed images: axes in millimetres and a colour bar (matplotlib,
drawn off-screen without pyplot, so nothing global is touched)."""
from __future__ import annotations

from typing import TYPE_CHECKING, BinaryIO, Optional, Union

import numpy as np

from .geometry import image_extent

if TYPE_CHECKING:
    from matplotlib.figure import Figure

__all__ = ["image_figure", "save_png"]


def image_figure(image: np.ndarray, pitch: float, title: Optional[str] = None, cmap: str = "gray",
                 dpi: int = 100) -> "Figure":
    """A figure of one n x n image ([row, col], row 0 at the top) with pixel pitch `pitch` in
    metres, on axes in millimetres."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    n = image.shape[0]
    fig = Figure(figsize=(6.4, 5.2), dpi=dpi)
    FigureCanvasAgg(fig)
    ax = fig.add_subplot(1, 1, 1)
    shown = ax.imshow(image, cmap=cmap, origin="upper", extent=image_extent(n, pitch, 1e3), interpolation="nearest")
    ax.set_xlabel("x (mm)")
    ax.set_ylabel("y (mm)")
    if title:
        ax.set_title(title)
    fig.colorbar(shown, ax=ax, label="amplitude (a.u.)")
    return fig


def save_png(fig: "Figure", target: Union[str, BinaryIO]) -> None:
    """Writes the figure as PNG at its own size and resolution (so that its data coordinates map
    to the file's pixels through ``fig.axes[0].transData``)."""
    fig.savefig(target, format="png", dpi=fig.dpi)
