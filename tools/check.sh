#!/usr/bin/env bash
# Builds and tests the library the way CI does:
#   1. Release build, every test, and the benchmarks built (not timed); then that build installed into a
#      temporary prefix and a C host built against the installed tree and run;
#   2. Debug build with AddressSanitizer + UndefinedBehaviorSanitizer, every test, halting on the first error;
#   3. ThreadSanitizer build, the concurrency tests;
#   4. a bounded libFuzzer run of the model reader (when clang's fuzzer runtime is present);
#   5. the Windows DLL cross-built with MinGW-w64 and its tests run under Wine (when both are present).
# Build trees go under ${TARVO_BUILD_ROOT:-build}.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${TARVO_BUILD_ROOT:-build}
jobs=${TARVO_JOBS:-$(nproc)}
fuzz_seconds=${TARVO_FUZZ_SECONDS:-60}

step() { printf '\n==== %s\n' "$*"; }

configure_and_test() {  # name, ctest args..., -- cmake args...
  local name=$1; shift
  local ctest_args=()
  while [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  shift
  cmake -S . -B "$root/$name" -G Ninja "$@" >/dev/null
  cmake --build "$root/$name" -j "$jobs"
  (cd "$root/$name" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}")
}

step "Release"
configure_and_test release -- -DCMAKE_BUILD_TYPE=Release -DTARVO_BENCH=ON

step "Installed package: a C host through find_package and pkg-config"
bash tests/install/run.sh "$root/release"

step "Debug with address and undefined-behaviour sanitizers"
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
configure_and_test asan -- -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=address,undefined

step "ThreadSanitizer, concurrency tests"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/tsan.supp
configure_and_test tsan -L concurrency -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_SANITIZE=thread

if [ -d tests/fuzz ] && [ -f tests/fuzz/CMakeLists.txt ] && command -v clang++ >/dev/null; then
  step "Fuzzing the model reader for ${fuzz_seconds}s"
  cmake -S . -B "$root/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DTARVO_TESTS=OFF -DTARVO_FUZZ=ON \
        -DTARVO_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
  cmake --build "$root/fuzz" -j "$jobs"
  bash tests/fuzz/run.sh "$root/fuzz" "$fuzz_seconds" "$root/release/tests/tarvo_unit_tests" \
       "$root/release/tests/tarvo_api_tests"
fi

windows_stage() {
  if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null ||
     [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
    step "Windows stage skipped: needs g++-mingw-w64-x86-64-posix, wine and googletest (sources)"
    return 0
  fi
  step "Windows: MinGW-w64 cross build, tests under Wine"
  local started=$SECONDS
  # The processor's output under Wine is compared with the Release build's for the same model and audio.
  configure_and_test windows -- -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DTARVO_HOST_PROCESS_AUDIO="$(cd "$root/release" && pwd)/tests/tarvo_process_audio"
  # The prefix's server would linger a few seconds after the last program; stop it now.
  WINEPREFIX="$(cd "$root/windows" && pwd)/wine-prefix" wineserver -k 2>/dev/null || true
  printf 'Windows stage: %d s\n' $((SECONDS - started))
}
windows_stage

step "All builds passed"
