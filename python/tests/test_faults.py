"""A failing library call raises korvexctcl.Error naming the C function, and the context stays
usable: each wrapper's call is made to fail through the OpenCL fault injector, preloaded into
a separate Python process (faulted_session.py)."""
from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import REPOSITORY

FAULT_ENV = "KORVEXCTCL_CLFAULT"


def injector() -> Path:
    named = os.environ.get(FAULT_ENV)
    path = Path(named) if named else REPOSITORY / "build" / "lib" / "libclfault.so"
    if not path.is_file():
        pytest.skip(f"no fault injector ({FAULT_ENV} unset and {path} missing)")
    return path


def test_failed_calls_raise_error_and_the_next_call_is_right(tmp_path):
    library = injector()
    # Libraries already preloaded (a sanitizer's runtime) stay first.
    preload = ":".join(p for p in (os.environ.get("LD_PRELOAD"), str(library)) if p)
    env = dict(os.environ, LD_PRELOAD=preload)
    done = subprocess.run([sys.executable, str(Path(__file__).with_name("faulted_session.py")), str(library),
                           str(tmp_path)], env=env, capture_output=True, text=True, timeout=300)
    passed = [line for line in done.stdout.splitlines() if line.startswith("PASS ")]
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-4000:]
    # One InitCL case, seven operations failing at creation and at launch plus their
    # recoveries, and the command-line case.
    assert len(passed) == 1 + 7 * 3 + 1, "\n".join(passed)
    # Each failure's Error holds the library's own report (the session prints the messages).
    assert done.stdout.count("OUT_OF_RESOURCES (-5)") >= 7
