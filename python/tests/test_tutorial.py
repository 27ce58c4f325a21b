"""The tutorial (python/docs/tutorial.md) as it is written: its Python blocks, in order, in one
namespace, in a folder holding the demo's phantom scan written by the demo's own script."""
from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

from phantom import REPOSITORY, write_phantom

TUTORIAL = REPOSITORY / "python" / "docs" / "tutorial.md"


def python_blocks(text: str) -> list:
    return re.findall(r"^```python\n(.*?)^```", text, flags=re.S | re.M)


# Each block is compiled under its own name, so that a failure points at the block.
RUNNER = """
import sys
blocks = {blocks!r}
namespace = {{"__name__": "__main__"}}
for k, block in enumerate(blocks):
    exec(compile(block, "tutorial.md block %d" % (k + 1), "exec"), namespace)
"""


def test_the_tutorial_runs_on_the_phantom_scan(tmp_path):
    blocks = python_blocks(TUTORIAL.read_text())
    assert len(blocks) >= 6
    write_phantom(tmp_path / "phantom_scan.hdf5", frames=1)
    # A process of its own: the tutorial opens its own device context.
    done = subprocess.run([sys.executable, "-c", RUNNER.format(blocks=blocks)], cwd=tmp_path, capture_output=True,
                          text=True, timeout=600, env=dict(os.environ))
    assert done.returncode == 0, done.stdout + done.stderr
    printed = done.stdout
    assert printed.count("sO2 ") >= 5 and "format: PATATO HDF5" in printed
    for name in ("sinogram.png", "envelope.png", "so2.png", "phantom_results.h5"):
        assert (tmp_path / name).stat().st_size > 0, name
    assert not list(Path(tmp_path).glob(".*.tmp"))
