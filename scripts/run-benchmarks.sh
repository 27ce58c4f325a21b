#!/usr/bin/env bash
# Runs every benchmark of the build (argument: the build directory) and prints medians.
set -euo pipefail
build=${1:-build}
[ $# -gt 0 ] && shift
export KORVEXFILES1="$(cd "$build/lib" && pwd)"
export OMP_WAIT_POLICY=passive
for b in "$build"/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@" 2>&1 | grep -v '^\*\*\*' || true
done
# The Python package over the same library: per-call cost and the command-line frame rate.
echo "=== bench_python.py"
/usr/bin/python3 "$(dirname "$0")/../bench/bench_python.py" "$build"
# Optional: this package beside the PATATO toolkit on the phantom scan.  It runs only when the
# venv that bench/bench_patato.py needs exists (make it with scripts/patato-venv.sh DIR; DIR is
# $PATATO_VENV, default <build>/venv-patato); otherwise it is skipped.
patato_venv=${PATATO_VENV:-$build/venv-patato}
if [ -x "$patato_venv/bin/python" ]; then
  echo "=== bench_patato.py"
  root="$(cd "$(dirname "$0")/.." && pwd)"
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
  /usr/bin/python3 "$root/scripts/phantom_scan.py" "$scratch/phantom_scan.hdf5" >/dev/null
  KORVEXCTCL_LIBRARY="$(cd "$build/lib" && pwd)/libkorvexctcl.so" \
    "$patato_venv/bin/python" "$root/bench/bench_patato.py" --scan "$scratch/phantom_scan.hdf5"
else
  echo "=== bench_patato.py skipped: no venv at $patato_venv (scripts/patato-venv.sh makes one)"
fi
