#!/usr/bin/env bash
# The one entry for every check: installs what is missing, builds, and runs
# the whole suite with CTest, then again under AddressSanitizer/UBSan, and the
# concurrency tests under ThreadSanitizer.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh

jobs="$(nproc)"

# build_and_test DIR [cmake options...] [-- ctest options...]
build_and_test() {
  local dir="$1"; shift
  local cmake_args=() ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmake_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  ctest_args=("$@")
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" ${ctest_args[@]+"${ctest_args[@]}"})
}

echo "== Release build and tests"
build_and_test build/ci -DVEXA_BUILD_BENCH=ON

echo "== AddressSanitizer and UBSan build and tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build_and_test build/asan -DVEXA_SANITIZE=address,undefined -DVEXA_BUILD_BENCH=OFF

echo "== ThreadSanitizer build and concurrency tests"
# The tests of the master's threads and of the objects they share: every test
# whose name contains "Master" or "Concurren".
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  build_and_test build/tsan -DVEXA_SANITIZE=thread -DVEXA_BUILD_BENCH=OFF -- -R 'Master|Concurren'

echo "All checks passed"
