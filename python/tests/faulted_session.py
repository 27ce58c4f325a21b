"""Run by test_faults.py in a Python process that preloads the OpenCL fault injector:
each wrapped call is made to fail inside the library, must raise korvexctcl.Error naming
the C function, and the same call must then give the right result.  Prints one line per case
and exits non-zero at the first case that does not hold.

usage: faulted_session.py LIBCLFAULT WORKDIR
"""
from __future__ import annotations

import ctypes
import os
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import korvexctcl  # noqa: E402
from korvexctcl import cli  # noqa: E402
from synthetic import FS, C, recording, ring, sphere  # noqa: E402

CL_OUT_OF_RESOURCES = -5
CL_MEM_OBJECT_ALLOCATION_FAILURE = -4
CL_OUT_OF_HOST_MEMORY = -6

fault = ctypes.CDLL(sys.argv[1])
fault.clfault_arm.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int]
workdir = Path(sys.argv[2])


def expect_error(operation: str, function: str, k: int, status: int, call):
    fault.clfault_reset()
    fault.clfault_arm(function.encode(), k, status)
    try:
        call()
    except korvexctcl.Error as e:
        assert e.operation == operation, (e.operation, operation)
        assert str(e).startswith(f"{operation} failed"), str(e)
        # The library's report is in the exception, not on standard output.
        assert f"({status})" in str(e) and e.lines, str(e)
        print(f"     {e}", flush=True)
    else:
        raise AssertionError(f"{operation} with a failing {function} raised nothing")
    finally:
        fault.clfault_reset()
    print(f"PASS {operation}: a failing {function} raises Error", flush=True)


# The context itself: a failed InitCL raises and leaves none behind.
expect_error("InitCL", "clCreateContext", 1, CL_OUT_OF_HOST_MEMORY, lambda: korvexctcl.Context().open())

with korvexctcl.Context() as ctx:
    ctx.set_response(np.ones(4096))
    sensors2, sensors3 = ring(64), sphere(64)
    raw = recording(sensors2, [(0.002, -0.001)], noise=20.0)
    signals = np.random.default_rng(1).standard_normal((64, 800)).astype(np.float32)
    impulse = np.exp(-0.5 * ((np.arange(2030) - 1015) / 2.0) ** 2)
    calls = {
        "DeconvInterpRecon2D": lambda: ctx.reconstruct(raw, sensors2, FS, C, 64, 0.03),
        "DeconvInterpRecon3D": lambda: ctx.reconstruct(raw, sensors3, FS, C, 64, 0.03),
        "DoRecon2D": lambda: ctx.backproject(signals, sensors2, FS, C, 40, 1e-4, t0=20e-6),
        "DoRecon3D": lambda: ctx.backproject(signals, sensors3, FS, C, 40, 1e-4, t0=20e-6),
        "Deconv": lambda: ctx.deconvolve(raw),
        "DeconvInterp2D": lambda: ctx.deconvolve(raw, samples=500),
        "BackProjectionSetup": lambda: ctx.setup_response(impulse, 1e6, 8e6, FS, install=False),
    }
    # First use creates the device objects: a failing allocation there.
    for operation, call in calls.items():
        expect_error(operation, "clCreateBuffer", 1, CL_MEM_OBJECT_ALLOCATION_FAILURE, call)
    reference = {operation: call().copy() for operation, call in calls.items()}
    # Later calls reuse them: a failing kernel launch, then the same call again is right.
    for operation, call in calls.items():
        expect_error(operation, "clEnqueueNDRangeKernel", 1, CL_OUT_OF_RESOURCES, call)
        again = call()
        assert np.array_equal(again, reference[operation]), operation
        print(f"PASS {operation}: the next call is right", flush=True)

    # The command-line tool: a library failure in the third frame leaves no output behind.
    frames = np.stack([recording(sensors2, [(0.001 * k, 0.0)]) for k in range(4)])
    np.savez(workdir / "rec.npz", raw=frames, sensors=sensors2)
    out = workdir / "out"
    ctx.close()
    fault.clfault_arm(b"clEnqueueNDRangeKernel", 3, CL_OUT_OF_RESOURCES)
    status = cli.main([str(workdir / "rec.npz"), "--fs", str(FS), "--c", str(C), "--fov", "0.03", "-n", "64",
                       "--out", str(out), "--quiet"])
    fault.clfault_reset()
    assert status == 1, status
    assert not out.exists(), list(out.iterdir())
    print("PASS korvex-recon: a library failure mid-run leaves no output", flush=True)
