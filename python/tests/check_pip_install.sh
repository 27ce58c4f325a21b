#!/usr/bin/env bash
# `pip install ./python` into a fresh virtual environment (which reuses the system's NumPy,
# h5py and matplotlib), then the installed package's own tests, run away from the source
# tree with none of the variables that point at a build.
#
#   check_pip_install.sh WORKDIR SOURCE_DIR [PYTHON]
set -euo pipefail
work=$1
source=$2
python=${3:-/usr/bin/python3}

rm -rf "$work"
mkdir -p "$work"
"$python" -m venv --system-site-packages "$work/venv"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-6}
if ! "$work/venv/bin/python" -m pip install --disable-pip-version-check \
       --config-settings=build-dir="$work/wheel-build" "$source/python" > "$work/pip.log" 2>&1; then
  tail -n 60 "$work/pip.log"
  exit 1
fi
# The line also names any dependency pip fetched (h5py: pip does not see the Debian package as h5py).
grep -E "Successfully installed .*korvexctcl" "$work/pip.log"

cd "$work"
env -u KORVEXCTCL_LIBRARY -u KORVEXFILES1 -u PYTHONPATH KORVEXCTCL_EXPECT_INSTALLED=1 \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$source/python/tests/test_installed.py"
