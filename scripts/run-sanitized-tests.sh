#!/usr/bin/env bash
# The second pass of `make test`: the whole suite again, built with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer (float-to-int overflow included, every finding fatal), the MEX
# plug-ins and the installed-package test included, with a leak check of the host code; then the
# libFuzzer targets for a short bounded run each, seeded from files the suite's own writers make.
#
#   scripts/run-sanitized-tests.sh [build-dir] [jobs]
#
# The OpenCL driver maps memory where the sanitizer keeps its shadow gap (protect_shadow_gap=0)
# and keeps caches for the life of the process (its leaks are suppressed, tests/sanitizer/lsan.supp).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-sanitize}
jobs=${2:-$(nproc)}
# Under the sanitizers every test uses several times the memory and the driver's threads: half
# the jobs of the plain pass keep the machine responsive.
test_jobs=$(( jobs > 1 ? (jobs + 1) / 2 : 1 ))

export ASAN_OPTIONS=detect_leaks=1:protect_shadow_gap=0:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

start=$(date +%s)
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKORVEX_SANITIZE=ON -DKORVEX_FUZZ=ON \
    -DKORVEX_BUILD_BENCH=OFF > "$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs"
built=$(date +%s)
status=0
(cd "$build" && ctest --output-on-failure -j "$test_jobs") || status=$?
end=$(date +%s)
cat "$build"/fuzz/*/summary.txt 2>/dev/null || true
echo "sanitizer pass: build $((built - start)) s, tests and fuzz runs $((end - built)) s"
exit "$status"
