"""Fixtures of the package's tests: the one device context of the session and the library's
own functions, for comparing each wrapper with the C call it wraps."""
from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import korvexctcl
from korvexctcl import _native

REPOSITORY = Path(__file__).resolve().parents[2]
ORACLES = REPOSITORY / "tests" / "oracles"


@pytest.fixture(scope="session", autouse=True)
def model_cache_of_the_session(tmp_path_factory):
    """The model-based reconstruction keeps its models in the user's cache folder: the tests
    keep theirs in a folder of their own (also for the command-line runs they start)."""
    folder = tmp_path_factory.mktemp("xdg-cache")
    before = os.environ.get("XDG_CACHE_HOME")
    os.environ["XDG_CACHE_HOME"] = str(folder)
    yield folder
    if before is None:
        del os.environ["XDG_CACHE_HOME"]
    else:
        os.environ["XDG_CACHE_HOME"] = before


@pytest.fixture(scope="session")
def ctx():
    with korvexctcl.Context() as context:
        yield context


@pytest.fixture(scope="session")
def lib():
    return _native.library()


@pytest.fixture
def unit_response(ctx):
    """The context with the unit response, so that deconvolution changes nothing."""
    ctx.set_response(np.ones(4096))
    return ctx


def run_oracle(script: str, *args: object) -> None:
    """Runs one of the repository's NumPy/SciPy oracles (tests/oracles) with the system Python."""
    python = os.environ.get("KORVEX_ORACLE_PYTHON", sys.executable)
    subprocess.run([python, str(ORACLES / script), *map(str, args)], check=True)
