#!/usr/bin/env bash
# cmake --install into a scratch prefix, then a separate host project finds the library with
# find_package(korvexctcl), builds against it and runs with the installed kernel program.
set -euo pipefail
build=$1
source=$2
compiler=${3:-c++}
link_flags=${4:-}
compile_flags=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
test -f "$work/prefix/lib/korvexct.cl"
test -f "$work/prefix/include/korvexctcl.h"
cmake -S "$source/tests/interface/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$compile_flags" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" > "$work/configure.log"
cmake --build "$work/consumer" > "$work/build.log"
"$work/consumer/consumer" | grep -q "consumer OK"
# With nothing set, from a folder without kernel files, the installed library finds its own.
(cd "$work" && env -u KORVEXFILES1 "$work/consumer/consumer" unset) | grep -q "consumer OK"
echo "install OK"
