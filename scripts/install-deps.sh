#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with.
# Idempotent: only packages that are missing are installed.  As root it runs apt-get itself;
# otherwise it prints the command to run and stops with status 1.
set -euo pipefail

packages=(
  cmake g++ make pkg-config lld
  # the sanitizer pass and the fuzz targets of make test: clang with its runtimes (AddressSanitizer,
  # UndefinedBehaviorSanitizer, libFuzzer), its OpenMP runtime, and llvm-symbolizer for the reports
  clang libclang-rt-dev libomp-dev llvm
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd clinfo
  libeigen3-dev libgtest-dev libgmock-dev libbenchmark-dev
  octave liboctave-dev
  libssl-dev libpng-dev
  g++-mingw-w64-i686
  # test and benchmark oracles only; nothing of these is linked into the library
  libfftw3-dev python3-numpy python3-scipy python3-pywt openssl
  # the Python package (python/): its command-line tool reads HDF5 and draws PNG figures; its
  # tests run with pytest, and its install test builds it with pip in a virtual environment
  python3-h5py python3-matplotlib python3-pytest python3-venv python3-pip
  # the package's [distributed] extra: a scan's images spread over worker processes, written to Zarr
  python3-dask python3-distributed python3-zarr
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}"
  echo "Run as root: apt-get update && $cmd"
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends "${missing[@]}"
