"""The package as `pip install ./python` installs it (run by check_pip_install.sh, which sets
KORVEXCTCL_EXPECT_INSTALLED): the library and the kernel program inside the package, nothing to
set by hand, the command on the path."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import korvexctcl
from synthetic import FS, C, peak_position, recording, ring

pytestmark = pytest.mark.skipif(not os.environ.get("KORVEXCTCL_EXPECT_INSTALLED"),
                                reason="checks an installed package (check_pip_install.sh)")

PACKAGE = Path(korvexctcl.__file__).resolve().parent


def test_the_package_uses_its_own_library_and_kernel_program():
    assert "site-packages" in PACKAGE.parts, PACKAGE
    library = korvexctcl.library_path()
    assert library == PACKAGE / "lib" / "libkorvexctcl.so"
    assert not library.is_symlink()
    assert os.environ["KORVEXFILES1"] == str(PACKAGE / "lib")
    assert (PACKAGE / "lib" / "korvexct.cl").is_file()
    assert (PACKAGE / "include" / "korvexctcl.h").is_file()
    assert korvexctcl.__version__[0].isdigit()


def test_an_installed_reconstruction_finds_the_source(tmp_path):
    sensors = ring(128)
    source = (0.003, -0.002)
    with korvexctcl.Context() as ctx:
        ctx.set_response(np.ones(4096))
        pipeline = ctx.pipeline(sensors, FS, C, 101, 0.02)
        image = pipeline(recording(sensors, [source]))
    x, y = peak_position(image, pipeline.x, pipeline.y)
    assert abs(x - source[0]) <= pipeline.pitch and abs(y - source[1]) <= pipeline.pitch


def test_the_command_is_installed(tmp_path):
    command = Path(sys.executable).with_name("korvex-recon")
    assert command.is_file() and shutil.which(str(command))
    np.savez(tmp_path / "rec.npz", raw=recording(ring(64), [(0.0, 0.0)])[None], sensors=ring(64))
    done = subprocess.run([str(command), "rec.npz", "--fs", "40e6", "--c", "1500", "--fov", "0.02", "-n", "48",
                           "--out", "out"], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["axes.npz", "image_0.png", "images.npy"]
    version = subprocess.run([sys.executable, "-m", "korvexctcl", "--version"], capture_output=True, text=True)
    assert version.stdout.strip() == f"korvex-recon {korvexctcl.__version__}"


def test_a_kernel_folder_the_user_set_is_kept(tmp_path):
    # The user's choice wins: with an empty folder the kernel program is not found.
    script = "import korvexctcl\ntry:\n    korvexctcl.Context().open()\nexcept korvexctcl.Error as e:\n    print(e)\n"
    done = subprocess.run([sys.executable, "-c", script], env=dict(os.environ, KORVEXFILES1=str(tmp_path)),
                          capture_output=True, text=True, timeout=120)
    assert "InitCL failed" in done.stdout, done.stdout + done.stderr
