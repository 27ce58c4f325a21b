"""The device context and the reconstructions that run on it.

``Context`` opens the library's one device context (``InitCL``) and closes it
(``CleanUpCL``); its methods wrap the device entry points with SI units and NumPy arrays:

=====================  ==================================================================
``setup_response``     ``BackProjectionSetup`` + ``SetSensorSpectraAndChannels``
``set_response``       ``SetSensorSpectraAndChannels``
``deconvolve``         ``Deconv`` / ``DeconvInterp2D``
``backproject``        ``DoRecon2D`` / ``DoRecon3D``
``reconstruct``        ``DeconvInterpRecon2D`` / ``DeconvInterpRecon3D`` (see ``pipeline``)
``unmix``              ``cUnmix_M_pinv`` (needs no context; also ``korvexctcl.unmix``)
``mbr``                ``PrepareMBR``, then ``ReconMBR`` per eight frames (``ModelBased``)
``load_wavelet_model`` ``clWLLoadModel``
``wavelet_reconstruct`` ``clSetFiltersD`` + ``clReconWL``
=====================  ==================================================================

Array layouts.  Recordings are ``(..., channels, samples)`` uint16 and signal matrices
``(..., sensors, samples)`` float32, C-contiguous: exactly the library's column-per-channel
layout, passed without a copy.  Sensor positions are ``(N, 2)`` or ``(N, 3)`` in metres (the
library's all-x-then-all-y rows are made here).  Images come back as ``(..., n, n)`` float32
indexed ``[row, col]``, row 0 at the top (see ``korvexctcl.pixel_axes``); in memory each image
is column by column, as the library writes it, so no copy is made on the way out either.
Leading axes (frames, wavelengths, ...) are looped over, one library call per image.
"""
from __future__ import annotations

import ctypes
import math
import os
from typing import Optional, Tuple, Union

import numpy as np

from . import _checks, _native, limits
from ._native import Error
from .pipeline import Pipeline
from .unmix import unmix as _unmix

__all__ = ["Context", "Pipeline", "empty_images"]

ArrayLike = Union[np.ndarray, "list[float]", float]

_DEVICE_TYPES = ("gpu", "cpu", "accelerator", "default")
_MAINTENANCE_WORDS = ("korvexs", "korvexp")
_RESPONSE_BINS = 4096
_IMPULSE_LENGTH = 2030

_open_context: Optional["Context"] = None


def empty_images(shape: Tuple[int, ...], n: int) -> np.ndarray:
    """An uninitialised ``shape + (n, n)`` float32 array laid out as the library writes images,
    for the ``out`` arguments."""
    return _checks.output_images(None, tuple(shape), int(n))


def _fingerprint(a: np.ndarray) -> tuple:
    """What an array holds, exactly (its bytes, dtype and shape), for the caches of set-ups."""
    return (a.shape, a.dtype.str, a.tobytes())


def _frames(lead: Tuple[int, ...]) -> int:
    return math.prod(lead)


class Context:
    """The library's device context.

    ``with korvexctcl.Context() as ctx:`` creates it (``InitCL``) and releases it at the end
    (``CleanUpCL``).  The library has one context per process, so only one ``Context`` can be
    open at a time.

    Parameters
    ----------
    device:
        None for the library's default choice (a GPU if there is one, else the first device),
        a device type ("gpu", "cpu", "accelerator", "default"), or the beginning of a device's
        name.
    platform:
        The beginning of an OpenCL platform's name, or None for any.
    """

    def __init__(self, device: Optional[str] = None, *, platform: Optional[str] = None) -> None:
        for name, value in (("device", device), ("platform", platform)):
            if value is not None and (not isinstance(value, str) or not value):
                raise ValueError(f"{name} must be a non-empty string or None, got {value!r}")
        if device is None and platform is not None and platform.lower() in _MAINTENANCE_WORDS:
            raise ValueError(f"{platform!r} is a maintenance word of InitCL, not a platform")
        self.device = device
        self.platform = platform
        self._open = False
        self._channels = 1  # channel count of the last deconvolving call
        self._last_pipeline: Optional[tuple] = None
        self._last_rows: Optional[tuple] = None

    # -- life cycle ------------------------------------------------------------------------

    def open(self) -> "Context":
        """Creates the device context (``InitCL``); raises `Error` if that fails."""
        global _open_context
        with _native.LOCK:
            if self._open:
                return self
            if _open_context is not None or _native.context_exists():
                raise Error("InitCL", "a device context is already open in this process; close it first")
            device_type = device_name = None
            if self.device is not None:
                if self.device.lower() in _DEVICE_TYPES:
                    device_type = self.device.encode()
                else:
                    device_name = self.device.encode()
            platform = self.platform.encode() if self.platform is not None else None
            _native.call("InitCL", device_type, device_name, platform)
            if not _native.context_exists():
                raise Error("InitCL", "it returned success without a device context")
            self._open = True
            _open_context = self
        return self

    def close(self) -> None:
        """Releases the device context (``CleanUpCL``).  Closing twice does nothing."""
        global _open_context
        with _native.LOCK:
            if not self._open:
                return
            _native.call("CleanUpCL")
            self._open = False
            if _open_context is self:
                _open_context = None

    def __enter__(self) -> "Context":
        return self.open()

    def __exit__(self, *exc: object) -> None:
        self.close()

    @property
    def is_open(self) -> bool:
        return self._open

    def _require_open(self, operation: str) -> None:
        if not self._open:
            raise Error(operation, "no device context is open (use `with korvexctcl.Context() as ctx:`)")

    # -- sensor response -------------------------------------------------------------------

    def setup_response(
        self,
        impulse: Optional[ArrayLike],
        f_low: float,
        f_high: float,
        fs: float,
        *,
        install: bool = True,
    ) -> np.ndarray:
        """The deconvolution spectrum: band-limiting filters and the sensor's inverse response.

        Two zero-phase Chebyshev type I filters limit the band (a 4th-order high-pass at
        ``f_low``, an 8th-order low-pass at ``f_high``; 0 leaves a side out); with an
        ``impulse`` response the spectrum also divides by the sensor's frequency response
        (a regularised inverse normalised at 0 Hz).  ``BackProjectionSetup`` computes it on the
        device.

        Parameters
        ----------
        impulse:
            The sensor's electrical impulse response, 2030 samples at ``fs`` with lag 0 at
            sample 1015, or None for band-limiting only.
        f_low, f_high:
            Cut-off frequencies in hertz, 0 to disable; below fs / 2.
        fs:
            Sampling frequency of the recordings in hertz.
        install:
            Also make it the context's response (``SetSensorSpectraAndChannels``), which every
            later ``deconvolve`` and ``reconstruct`` applies.

        Returns
        -------
        complex64 array of 4096 bins (bin k at k / 4096 of fs).

        The library uses the cut-offs, in the unit of the sampling frequency, also as the
        filters' pass-band ripple in dB (1.46 f_low and 0.9 f_high); that rule is meant for
        megahertz, so all three frequencies are passed to it in MHz.
        """
        self._require_open("BackProjectionSetup")
        fs = _checks.positive(fs, "fs", "Hz")
        f_low = _checks.non_negative(f_low, "f_low", "Hz")
        f_high = _checks.non_negative(f_high, "f_high", "Hz")
        for name, f in (("f_low", f_low), ("f_high", f_high)):
            if f >= fs / 2:
                raise ValueError(f"{name} ({f} Hz) must lie below half the sampling frequency ({fs / 2} Hz)")
        if f_low and f_high and f_low >= f_high:
            raise ValueError(f"f_low ({f_low} Hz) must lie below f_high ({f_high} Hz)")
        params = _native.BPSetupParams()
        params.f_low, params.f_high, params.fs = f_low / 1e6, f_high / 1e6, fs / 1e6
        h = None
        if impulse is not None:
            h = np.ascontiguousarray(np.asarray(impulse, dtype=np.float64))
            if h.ndim != 1 or h.shape[0] != _IMPULSE_LENGTH:
                raise ValueError(f"impulse must hold {_IMPULSE_LENGTH} samples (1-D), got shape {h.shape}")
            if not np.isfinite(h).all():
                raise ValueError("impulse holds NaN or infinite values")
            params.impulse = h.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
            params.impulse_length = _IMPULSE_LENGTH
        re = np.empty(_RESPONSE_BINS, dtype=np.float32)
        im = np.empty(_RESPONSE_BINS, dtype=np.float32)
        _native.call("BackProjectionSetup", None, re.ctypes.data, im.ctypes.data, ctypes.byref(params))
        if install:
            self._install(re, im)
        spectrum = np.empty(_RESPONSE_BINS, dtype=np.complex64)
        spectrum.real, spectrum.imag = re, im
        return spectrum

    def set_response(self, spectrum: ArrayLike) -> None:
        """Makes ``spectrum`` (4096 complex bins, bin k at k / 4096 of the sampling frequency)
        the response that ``deconvolve`` and ``reconstruct`` apply."""
        self._require_open("SetSensorSpectraAndChannels")
        s = np.asarray(spectrum)
        if s.shape != (_RESPONSE_BINS,) or not np.issubdtype(s.dtype, np.number):
            raise ValueError(f"spectrum must hold {_RESPONSE_BINS} numbers (1-D), got shape {s.shape}")
        re = np.ascontiguousarray(s.real, dtype=np.float32)
        im = np.ascontiguousarray(s.imag if np.iscomplexobj(s) else np.zeros(_RESPONSE_BINS), dtype=np.float32)
        if not (np.isfinite(re).all() and np.isfinite(im).all()):
            raise ValueError("spectrum holds NaN or infinite values")
        self._install(re, im)

    def _install(self, re: np.ndarray, im: np.ndarray) -> None:
        _native.call("SetSensorSpectraAndChannels", re.ctypes.data, im.ctypes.data, _RESPONSE_BINS, self._channels)

    # -- deconvolution ---------------------------------------------------------------------

    def deconvolve(
        self,
        raw: np.ndarray,
        *,
        power: ArrayLike = 0.0,
        samples: Optional[int] = None,
        out: Optional[np.ndarray] = None,
    ) -> np.ndarray:
        """Conditions raw recordings and deconvolves them with the context's response.

        Each channel loses its first 150 samples, is taken relative to its sample 150 and
        extended to 2048 samples by repeating its last value, then filtered with the response
        (``setup_response``/``set_response``; the unit response until one is set) and divided
        by ``power``.

        Parameters
        ----------
        raw:
            ``(..., channels, samples)`` uint16, C-contiguous, 151 ... 2048 samples.
        power:
            The laser power (or any normalisation) each frame is divided by; 0 for none.  A
            number or an array of the leading shape.
        samples:
            None for the 2048 deconvolved samples (``Deconv``), or a count to resample each
            channel to by linear interpolation over the same time span (``DeconvInterp2D``;
            2 ... 1024 channels).
        out:
            Optional C-contiguous float32 array of the result's shape.

        Returns
        -------
        ``(..., channels, 2048 or samples)`` float32.
        """
        operation = "Deconv" if samples is None else "DeconvInterp2D"
        self._require_open(operation)
        raw = _checks.frames_array(raw, "raw", limits.UINT16, "channels, samples")
        channels, raw_count = raw.shape[-2:]
        _checks.int_in_range(raw_count, "the number of raw samples", limits.MIN_RAW_SAMPLES, limits.MAX_RAW_SAMPLES)
        if samples is None:
            _checks.int_in_range(channels, "the number of channels", 1, limits.MAX_DECONV_CHANNELS)
            width = limits.MAX_RAW_SAMPLES
        else:
            _checks.int_in_range(channels, "the number of channels", 2, limits.MAX_PIPELINE_CHANNELS)
            width = _checks.int_in_range(samples, "samples", 2, (2**31 - 1) // (4 * channels))
        lead = raw.shape[:-2]
        powers = _checks.per_frame(power, lead, "power", "the unit of the normalisation")
        result = _checks.output_frames(out, lead + (channels, width), np.float32)
        _checks.refuse_overlap(result, "out", ("raw", raw))
        fn = _native.function(operation)
        raw_step = channels * raw_count * 2
        out_step = channels * width * 4
        self._channels = channels
        raw_base, out_base = raw.ctypes.data, result.ctypes.data
        for k, frame_power in enumerate(powers):
            args = (raw_base + k * raw_step, out_base + k * out_step, raw_count, channels, frame_power)
            if samples is not None:
                args += (width, 0)
            with _native.reports() as lines:
                self._require_open(operation)
                if fn(*args) != 0:
                    raise lines.error(operation)
        return result

    # -- back-projection -------------------------------------------------------------------

    def backproject(
        self,
        signals: np.ndarray,
        sensors: ArrayLike,
        fs: float,
        c: float,
        n: int,
        pitch: Optional[float] = None,
        *,
        field_of_view: Optional[float] = None,
        t0: float = 0.0,
        out: Optional[np.ndarray] = None,
    ) -> np.ndarray:
        """Delay-and-sum back-projection of signal matrices onto n x n images (plane z = 0).

        Every pixel sums, over the sensors, the sample nearest to the time its distance from
        the sensor takes at speed ``c`` (``DoRecon2D``; ``DoRecon3D`` for 3-D sensors).

        Parameters
        ----------
        signals:
            ``(..., N, M)`` float32, C-contiguous: M samples of each of the N sensors, sample
            k taken at time ``t0 + k / fs``.
        sensors:
            ``(N, 2)`` or ``(N, 3)`` sensor positions in metres.
        fs:
            Sampling frequency of the signals in hertz.
        c:
            Speed of sound in m/s.
        n:
            Image side in pixels.
        pitch, field_of_view:
            Pixel pitch in metres, or the image side in metres (pitch = field_of_view / (n - 1)).
        t0:
            Time of sample 0 in seconds.
        out:
            Optional array like the result (see ``empty_images``).

        Returns
        -------
        ``(..., n, n)`` float32 images indexed [row, col] (``korvexctcl.pixel_axes(n, pitch)``).
        """
        rows, dims = self._sensor_rows(sensors)
        operation = "DoRecon2D" if dims == 2 else "DoRecon3D"
        self._require_open(operation)
        fs = _checks.positive(fs, "fs", "Hz")
        c = _checks.positive(c, "c", "m/s")
        t0 = _checks.finite_number(t0, "t0")
        n = _checks.int_in_range(n, "n", 1, limits.MAX_IMAGE_SIDE)
        pitch = _pitch(pitch, field_of_view, n)
        signals = _checks.frames_array(signals, "signals", limits.FLOAT32, "sensors, samples")
        N, M = signals.shape[-2:]
        if N != rows.shape[1]:
            raise ValueError(f"signals has {N} sensors (axis -2), sensors has {rows.shape[1]}")
        if M < 1 or N * M > 2**31 // 4:
            raise ValueError(f"signals must hold 1 ... {2**31 // 4 // N} samples per sensor, got {M}")
        lead = signals.shape[:-2]
        images = _checks.output_images(out, lead, n)
        _checks.refuse_overlap(images, "out", ("signals", signals))
        m_to_px = fs / c  # sample positions per metre
        initial_distance = t0 * fs - 1.0  # so that the sample at t0 sits at position 1
        fn = _native.function(operation)
        step_in, step_out = N * M * 4, n * n * 4
        image_base, signal_base, rows_address = images.ctypes.data, signals.ctypes.data, rows.ctypes.data
        for k in range(_frames(lead)):
            with _native.reports() as lines:
                self._require_open(operation)
                if fn(image_base + k * step_out, signal_base + k * step_in, rows_address, n, pitch, m_to_px,
                      initial_distance, M, N) != 0:
                    raise lines.error(operation)
        return images

    def _sensor_rows(self, sensors: ArrayLike) -> Tuple[np.ndarray, int]:
        # The rows of the previous call's sensors are reused while the positions are the same.
        positions = np.asarray(sensors)
        key = _fingerprint(positions)
        cached = self._last_rows
        if cached is not None and cached[0] == key:
            return cached[1], cached[2]
        rows, dims = _checks.sensor_rows(positions)
        self._last_rows = (key, rows, dims)
        return rows, dims

    # -- raw recordings to images ----------------------------------------------------------

    def pipeline(
        self,
        sensors: ArrayLike,
        fs: float,
        c: float,
        n: int,
        field_of_view: Optional[float] = None,
        *,
        near: Optional[float] = None,
        far: Optional[float] = None,
        q: float = 1.0,
    ) -> "Pipeline":
        """A checked raw-to-image set-up to call on many recordings (see ``reconstruct``)."""
        return Pipeline(self, sensors, fs, c, n, field_of_view, near=near, far=far, q=q)

    def reconstruct(
        self,
        raw: np.ndarray,
        sensors: ArrayLike,
        fs: float,
        c: float,
        n: int,
        field_of_view: Optional[float] = None,
        *,
        near: Optional[float] = None,
        far: Optional[float] = None,
        q: float = 1.0,
        power: ArrayLike = 0.0,
        out: Optional[np.ndarray] = None,
    ) -> np.ndarray:
        """Raw recordings to images in one library call per image.

        Each recording is conditioned and deconvolved with the context's response (as
        ``deconvolve``), the time window the image can see is cut out and resampled to the
        image's resolution and to the N sensors, and back-projected onto n x n pixels at z = 0
        (``DeconvInterpRecon2D``; ``DeconvInterpRecon3D`` for 3-D sensors).

        Parameters
        ----------
        raw:
            ``(..., channels, samples)`` uint16, C-contiguous; 1 ... 1024 channels of
            151 ... 2048 samples, sample 0 at the laser shot.
        sensors:
            ``(N, 2)`` or ``(N, 3)`` positions in metres, N >= 2; with N != channels the
            channels are resampled to N sensors.
        fs:
            Sampling frequency in hertz.
        c:
            Speed of sound in m/s.
        n:
            Image side in pixels (>= 2).
        field_of_view:
            Side of the square image in metres, centred on the origin; the window of distances
            is then the sensors' mean distance from the origin -/+ half the side.
        near, far:
            Instead of ``field_of_view``: the smallest and largest sensor-to-pixel distance of
            interest in metres; the image side is far - near.
        q:
            Resampled time samples per pixel.
        power:
            Divisor of each frame (laser power), 0 for none; a number or an array of the
            leading shape.
        out:
            Optional array like the result (see ``empty_images``).

        Returns
        -------
        ``(..., n, n)`` float32 images indexed [row, col]; pixel positions from
        ``korvexctcl.pixel_axes(n, (far - near) / (n - 1))`` (or ``Pipeline.x``/``.y``).
        """
        # A caller reconstructing frame after frame with the same set-up gets the checked
        # pipeline of the previous call back instead of checking the geometry anew.
        positions = np.asarray(sensors)
        key = (fs, c, n, field_of_view, near, far, q, _fingerprint(positions))
        cached = self._last_pipeline
        if cached is not None and cached[0] == key:
            pipeline = cached[1]
        else:
            pipeline = self.pipeline(positions, fs, c, n, field_of_view, near=near, far=far, q=q)
            self._last_pipeline = (key, pipeline)
        return pipeline(raw, power=power, out=out)

    def mbr(
        self,
        angles: ArrayLike,
        radius: float,
        fs: float,
        c: float,
        n: int,
        field_of_view: Optional[float] = None,
        *,
        near: Optional[float] = None,
        far: Optional[float] = None,
        q: float = 1.0,
        impulse: Optional[ArrayLike] = None,
        f_low: float = 0.2e6,
        f_high: float = 9e6,
        model_file: "Union[str, os.PathLike[str], None, bool]" = None,
        work_group_size: int = 0,
    ) -> "ModelBased":
        """Prepares a model-based reconstruction of a ring of sensors (see ``ModelBased``).

        Parameters
        ----------
        angles:
            The sensors' angles in radians, in channel order, as mirror pairs about the y axis
            (``korvexctcl.mirror_ring_angles(count)`` for an even ring); the count is the
            number of channels and of the model's projections.
        radius:
            The ring's radius in metres.
        fs, c:
            Sampling frequency (Hz) and speed of sound (m/s) the model is built for.
        n:
            Image side in pixels; an odd n is reconstructed at n + 1 on a field one pitch wider
            and resampled onto the odd grid (half a pixel of bilinear smoothing, see
            ``korvexctcl.model_based``).
        field_of_view, near, far:
            The image's side in metres (centred on the ring's centre: near = radius - side/2,
            far = radius + side/2), or the distances directly.
        q:
            Time samples per pixel of the model's grid.
        impulse, f_low, f_high:
            The sensor's impulse response (2030 samples at fs, lag 0 at sample 1015) and the
            band limits in hertz, as ``setup_response``; the wide default band keeps the low
            frequencies that carry the interiors of extended sources.
        model_file:
            None (the default): the model's file in the user's cache folder
            (``$XDG_CACHE_HOME/korvexctcl``, else ``~/.cache/korvexctcl``), named by a digest
            of the geometry the model is built from (``korvexctcl.model_cache``), loaded when
            it exists and built and saved when it does not; without a writeable cache folder
            the model is built each time (with one warning).  A path: that file, loaded or
            built and saved.  False: no file, the model is built each time.  A new file is
            written under a temporary name beside it and renamed once the preparation has
            succeeded; ``ModelBased.model_file`` tells which file was used.
        work_group_size:
            Work-group size of the device product (2 ... 1024; 0 keeps the library's).
        """
        from .model_based import ModelBased

        self._require_open("PrepareMBR")
        if field_of_view is not None:
            if near is not None or far is not None:
                raise ValueError("give field_of_view or near/far, not both")
            side = _checks.positive(field_of_view, "field_of_view", "m")
            near, far = radius - side / 2, radius + side / 2
        if near is None or far is None:
            raise ValueError("give field_of_view, or near and far (metres)")
        return ModelBased(self, angles, radius, fs, c, n, near, far, q, impulse, f_low, f_high, model_file,
                          work_group_size)

    # -- wavelet-model reconstruction ------------------------------------------------------

    def load_wavelet_model(self, path: "os.PathLike[str] | str") -> None:
        """Reads an MRP1 wavelet model file and prepares it on the device (``clWLLoadModel``)
        for ``wavelet_reconstruct``; it replaces the model loaded before.  A file that cannot
        be read raises `Error` (the library prints what is wrong with it)."""
        self._require_open("clWLLoadModel")
        encoded = os.fsencode(path)
        with _native.reports() as lines:
            self._require_open("clWLLoadModel")
            if _native.function("clWLLoadModel")(encoded) != 0:
                raise lines.error("clWLLoadModel")

    def wavelet_reconstruct(
        self,
        slices: np.ndarray,
        lo: ArrayLike,
        hi: ArrayLike,
        depth: int,
        n: int,
        *,
        out: Optional[np.ndarray] = None,
    ) -> np.ndarray:
        """Images of signal matrices through the loaded wavelet model.

        Each signal matrix is decomposed into its full wavelet packet tree of ``depth`` levels
        (every band of every level decomposed again; symmetric extension at the borders) and
        the model maps the tree's coefficients to an n x n image; the library does eight
        matrices at a time (``clSetFiltersD``, then one ``clReconWL`` for all of them).

        Parameters
        ----------
        slices:
            ``(..., projections, samples)`` float32, C-contiguous signal matrices.
        lo, hi:
            The decomposition's low-pass and high-pass filters, 1 ... 32 coefficients each
            (the library keeps them in float32).
        depth:
            Levels of the packet tree; below 1 counts as 1.
        n:
            The side of the model's images.
        out:
            Optional array like the result (see ``empty_images``).

        Returns
        -------
        ``(..., n, n)`` float32 images indexed [row, col].
        """
        self._require_open("clReconWL")
        slices = _checks.frames_array(slices, "slices", limits.FLOAT32, "projections, samples")
        width, height = slices.shape[-2:]
        if height < 1 or width < 1 or height * width > 2**31 - 1:
            raise ValueError(f"slices must hold 1 ... 2**31 - 1 samples each, got shape {slices.shape}")
        filters = [np.ascontiguousarray(np.asarray(f, dtype=np.float64).ravel()) for f in (lo, hi)]
        taps = filters[0].size
        if not 1 <= taps <= 32 or filters[1].size != taps:
            raise ValueError(f"lo and hi must hold the same number of coefficients, 1 ... 32, "
                             f"got {filters[0].size} and {filters[1].size}")
        if not all(np.isfinite(f).all() for f in filters):
            raise ValueError("lo and hi must hold finite coefficients")
        depth = _checks.int_in_range(depth, "depth", -(2**31), 2**31 - 1)
        n = _checks.int_in_range(n, "n", 1, limits.MAX_IMAGE_SIDE)
        lead = slices.shape[:-2]
        count = _checks.int_in_range(_frames(lead), "the number of slices", 0, 2**31 - 1)
        images = _checks.output_images(out, lead, n)
        _checks.refuse_overlap(images, "out", ("slices", slices))
        with _native.reports() as lines:
            self._require_open("clReconWL")
            _native.call("clSetFiltersD", filters[0].ctypes.data, filters[1].ctypes.data, taps)
            if _native.function("clReconWL")(images.ctypes.data, slices.ctypes.data, count, height, width, depth,
                                             n) != 0:
                raise lines.error("clReconWL")
        return images

    def unmix(self, images: np.ndarray, spectra: np.ndarray, axis: int = -3,
              out: Optional[np.ndarray] = None) -> np.ndarray:
        """``korvexctcl.unmix`` (which needs no context)."""
        return _unmix(images, spectra, axis, out)


def _pitch(pitch: Optional[float], field_of_view: Optional[float], n: int) -> float:
    if (pitch is None) == (field_of_view is None):
        raise ValueError("give exactly one of pitch and field_of_view (metres)")
    if pitch is not None:
        return _checks.positive(pitch, "pitch", "m")
    if n < 2:
        raise ValueError("field_of_view needs n >= 2")
    return _checks.positive(field_of_view, "field_of_view", "m") / (n - 1)
