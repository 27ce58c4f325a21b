"""The command-line reconstructor's output files: written under temporary names in the output
folder with ordinary writes, made durable, and renamed over the final names together at the end.

Nothing is written through a memory map: a store into a mapped page that the file system cannot
back (a full disk, a quota) kills the process with SIGBUS, whereas a write() returns the error
(ENOSPC) and the run can end with a message and remove what it wrote.  The image stack's space is
also reserved up front (posix_fallocate where the file system supports it), so that a disk too
small for the whole stack is found before the reconstruction, not after it.

No output may be, or replace, one of the run's inputs (by name, through a symbolic link or as
another hard link of the same file): ``replaced_input`` finds such a clash before anything is
written.
"""
from __future__ import annotations

import errno
import os
from pathlib import Path
from typing import Iterable, List, Optional, Sequence, Tuple

import numpy as np

__all__ = ["Staging", "ImageStack", "partial_name", "replaced_input", "write_fully", "os_error_text"]

# posix_fallocate's answers that mean "not on this file system", after which plain writes are
# left to find a full disk.
_NO_RESERVATION = {errno.EOPNOTSUPP, errno.ENOTSUP, errno.EINVAL, errno.ENOSYS, errno.ENODEV}


def partial_name(name: str) -> str:
    return f".{name}.partial"


def os_error_text(e: OSError) -> str:
    """One line for an OSError: the file it concerns and the system's words for the error."""
    text = e.strerror or str(e)
    return f"{e.filename}: {text}" if e.filename else text


def write_fully(fd: int, data: memoryview) -> None:
    """Writes all of `data` at the file offset (write() may take only part of it)."""
    view = data.cast("B") if data.format != "B" or data.ndim != 1 else data
    while view.nbytes:
        written = os.write(fd, view)
        if written <= 0:  # no error and no progress: the device is full
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        view = view[written:]


def _reserve(fd: int, length: int) -> None:
    try:
        os.posix_fallocate(fd, 0, length)
    except OSError as e:
        if e.errno not in _NO_RESERVATION:
            raise


def _finish(fd: int) -> None:
    # A file system that allocates late (or over the network) may report a full disk only here.
    os.fsync(fd)


class _File:
    """A new file under a temporary name; errors name the final file."""

    def __init__(self, partial: Path, final: Path, size: int = 0) -> None:
        self.final = final
        self.fd = -1
        try:
            self.fd = os.open(partial, os.O_RDWR | os.O_CREAT | os.O_TRUNC | getattr(os, "O_CLOEXEC", 0), 0o666)
            if size:
                _reserve(self.fd, size)
        except OSError as e:
            self.close()
            raise OSError(e.errno, e.strerror, str(final)) from None

    def write(self, data: memoryview) -> None:
        try:
            write_fully(self.fd, data)
        except OSError as e:
            raise OSError(e.errno, e.strerror, str(self.final)) from None

    def finish(self) -> None:
        try:
            _finish(self.fd)
        except OSError as e:
            raise OSError(e.errno, e.strerror, str(self.final)) from None
        finally:
            self.close()

    def close(self) -> None:
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


class Staging:
    """Output files under temporary names in the output folder, renamed together by `commit`
    and removed when the run fails (the folder too, when the run made it)."""

    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.created = not folder.exists()
        try:
            folder.mkdir(parents=True, exist_ok=True)
        except OSError as e:
            raise OSError(e.errno, e.strerror, str(folder)) from None
        self.pending: List[Path] = []
        self.open_files: List[_File] = []

    def _register(self, name: str) -> Tuple[Path, Path]:
        final = self.folder / name
        self.pending.append(final)
        return self.folder / partial_name(name), final

    def write_file(self, name: str, data: bytes) -> None:
        """A whole file `name` of `data`."""
        partial, final = self._register(name)
        f = _File(partial, final)
        try:
            f.write(memoryview(data))
            f.finish()
        finally:
            f.close()

    def image_stack(self, name: str, shape: Tuple[int, ...], n: int) -> "ImageStack":
        partial, final = self._register(name)
        stack = ImageStack(partial, final, shape, n)
        self.open_files.append(stack.file)
        return stack

    def commit(self) -> None:
        for final in self.pending:
            os.replace(final.with_name(partial_name(final.name)), final)
        self.pending = []

    def discard(self) -> None:
        for f in self.open_files:
            f.close()
        for final in self.pending:
            try:
                final.with_name(partial_name(final.name)).unlink()
            except FileNotFoundError:
                pass
        self.pending = []
        if self.created:
            try:
                self.folder.rmdir()
            except OSError:
                pass


class ImageStack:
    """A float32 .npy file of `shape` + (n, n) images indexed [row, col], written image by image
    in order and read back by index (for the figures)."""

    def __init__(self, partial: Path, final: Path, shape: Tuple[int, ...], n: int) -> None:
        self.n = n
        self.count = int(np.prod(shape, dtype=np.int64))
        header = _npy_header(tuple(shape) + (n, n))
        self.offset = len(header)
        self.image_bytes = n * n * 4
        self.file = _File(partial, final, self.offset + self.count * self.image_bytes)
        self.written = 0
        try:
            self.file.write(memoryview(header))
        except BaseException:
            self.file.close()
            raise

    def append(self, image: np.ndarray) -> None:
        if self.written >= self.count:
            raise ValueError("the image stack is complete")
        data = np.ascontiguousarray(image, dtype="<f4")
        if data.shape != (self.n, self.n):
            raise ValueError(f"an image of the stack must have shape {(self.n, self.n)}, got {data.shape}")
        self.file.write(memoryview(data).cast("B"))
        self.written += 1

    def image(self, k: int) -> np.ndarray:
        data = os.pread(self.file.fd, self.image_bytes, self.offset + k * self.image_bytes)
        if len(data) != self.image_bytes:
            raise OSError(errno.EIO, "the image stack was cut short", str(self.file.final))
        return np.frombuffer(data, dtype="<f4").reshape(self.n, self.n)

    def finish(self) -> None:
        if self.written != self.count:
            raise ValueError(f"the image stack holds {self.written} of {self.count} images")
        self.file.finish()


def _npy_header(shape: Tuple[int, ...]) -> bytes:
    import io

    buffer = io.BytesIO()
    description = {"descr": np.lib.format.dtype_to_descr(np.dtype("<f4")), "fortran_order": False, "shape": shape}
    np.lib.format.write_array_header_1_0(buffer, description)
    return buffer.getvalue()


def replaced_input(folder: Path, names: Iterable[str], inputs: Sequence[str]) -> Optional[Tuple[Path, str]]:
    """The first (output, input) pair where writing `names` into `folder` (under their own or
    their temporary names) would write over or replace an input: the same path once links are
    resolved, or an existing output that is the input's file (a symbolic or hard link)."""
    candidates = set()
    for name in names:
        candidates.add(name)
        candidates.add(partial_name(name))
    real_folder = os.path.realpath(folder)
    files = {}
    for path in inputs:
        real = os.path.realpath(path)
        if os.path.dirname(real) == real_folder and os.path.basename(real) in candidates:
            return folder / os.path.basename(real), path
        try:
            st = os.stat(path)
        except OSError:
            continue
        files[(st.st_dev, st.st_ino)] = path
    if not os.path.isdir(folder):
        return None
    for name in sorted(candidates):
        try:
            st = os.stat(folder / name)
        except OSError:
            continue
        clash = files.get((st.st_dev, st.st_ino))
        if clash is not None:
            return folder / name, clash
    return None
