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
