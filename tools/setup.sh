#!/usr/bin/env bash
# Installs the Debian packages that building, testing, benchmarking, fuzzing and the install check need.
# Run as root on a fresh machine: sudo bash tools/setup.sh
set -euo pipefail

packages=(
  cmake ninja-build g++ binutils pkg-config  # build, the export check (nm), the pkg-config install check
  libgtest-dev libgmock-dev                  # tests
  libbenchmark-dev libfftw3-dev              # benchmarks; FFTW is their FFT yardstick only
  clang libclang-rt-14-dev                   # libFuzzer and the sanitizer runtimes for clang
  g++-mingw-w64-x86-64-posix googletest      # the Windows DLL cross build; GoogleTest sources for its tests
  wine wine64                                # runs the Windows tests
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every package is installed"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing ${missing[*]}; run as root: sudo bash tools/setup.sh" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y "${missing[@]}"
