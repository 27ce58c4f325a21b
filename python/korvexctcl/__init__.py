"""korvexctcl: optoacoustic tomography reconstruction on an OpenCL device, for NumPy.

Pure-Python bindings over the library's C interface (ctypes), in SI units::

    import korvexctcl

    with korvexctcl.Context() as ctx:
        ctx.setup_response(impulse, f_low=1e6, f_high=8e6, fs=40e6)
        images = ctx.reconstruct(raw, sensors, fs=40e6, c=1500.0, n=200, field_of_view=0.04)
    x, y = korvexctcl.pixel_axes(200, 0.04 / 199)      # metres, per column and per row

Recordings are ``(..., channels, samples)`` uint16, sensor positions ``(N, 2)`` or ``(N, 3)``
in metres, images ``(..., n, n)`` float32 indexed [row, col] with row 0 at the top.  The
``korvex-recon`` command (also ``python -m korvexctcl``) reconstructs scans in the PATATO
toolkit's HDF5 layout with no option (``korvex-recon scan.hdf5``) and any HDF5, .npy or .npz
recording with the datasets named.  ``reconstruct_scan(ctx, open_scan(path))`` does what the
command does for a scan: envelope images on the grid centred on the origin
(``centred_axes``; the library's own grid, ``pixel_axes``, sits 1.5 or 2 pixels off it), each
divided by its energy correction.  A failed library call raises `Error`; bad arguments raise
`ValueError` before the library is called.  All calls are serialised by one lock.

The package loads its own ``lib/libkorvexctcl.so`` (or the one ``KORVEXCTCL_LIBRARY`` names)
and sets ``KORVEXFILES1`` to the folder of that library, where the kernel program lies,
unless ``KORVEXFILES1`` is already set.

``Context.mbr`` prepares the model-based reconstruction of a ring (eight frames at once; the
ring's sensors as mirror pairs, ``mirror_ring_angles``).  The wavelet reconstruction will join
`Context` as ``wavelet_reconstruct``, its C prototypes joining the table in ``_native``
(``_native.has`` tells whether a loaded library exports a function).
"""
from ._native import Error, library_path
from .context import Context, Pipeline, empty_images
from .geometry import centred_axes, centred_sensors, image_extent, pixel_axes, recon_window
from .imaging import ImageMaker, reconstruct_scan
from .model_based import ModelBased, mirror_ring_angles
from .unmix import unmix

__all__ = [
    "Context",
    "Pipeline",
    "ModelBased",
    "mirror_ring_angles",
    "Error",
    "unmix",
    "pixel_axes",
    "centred_axes",
    "centred_sensors",
    "ImageMaker",
    "reconstruct_scan",
    "image_extent",
    "recon_window",
    "empty_images",
    "library_path",
    "__version__",
]

try:
    from importlib.metadata import PackageNotFoundError, version as _version

    __version__ = _version("korvexctcl")
except PackageNotFoundError:  # used from the source tree
    __version__ = "0+source"
