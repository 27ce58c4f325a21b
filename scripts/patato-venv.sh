#!/usr/bin/env bash
# Makes (or checks) the virtual environment bench/bench_patato.py runs in: the PATATO toolkit
# 0.7.0 from PyPI, with its JAX, NumPy and SciPy, and h5py (which our package needs as well).
#
#   bash scripts/patato-venv.sh DIR
#   DIR/bin/python bench/bench_patato.py --scan out/phantom_scan.hdf5
#
# Idempotent: an existing DIR whose Python already imports patato 0.7.0 and h5py is left as it
# is; otherwise the venv is created if missing and the two are installed into it.  The venv is
# made from Debian's /usr/bin/python3 (python3-venv, in scripts/install-deps.sh) unless PYTHON
# names another interpreter.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR   (the venv to make or check, e.g. build/venv-patato)" >&2
  exit 2
fi
dir="$1"
python="${PYTHON:-/usr/bin/python3}"
[ -x "$python" ] || python=python3
version=0.7.0

ready() {
  [ -x "$dir/bin/python" ] && "$dir/bin/python" - "$version" <<'EOF' >/dev/null 2>&1
import sys
from importlib.metadata import version
import h5py  # noqa: F401
import patato  # noqa: F401
sys.exit(0 if version("patato") == sys.argv[1] else 1)
EOF
}

if ready; then
  echo "$dir: patato $version and h5py already installed"
  exit 0
fi
if [ ! -x "$dir/bin/python" ]; then
  "$python" -m venv "$dir"
fi
"$dir/bin/python" -m pip install "patato==$version" h5py
if ! ready; then
  echo "$dir: patato $version or h5py still does not import" >&2
  exit 1
fi
echo "$dir: patato $version and h5py installed"
