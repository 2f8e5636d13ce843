#!/usr/bin/env bash
# The one entry for every check: installs what is missing, builds, and runs
# the whole suite with CTest, then again under AddressSanitizer/UBSan.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh

jobs="$(nproc)"

build_and_test() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== Release build and tests"
build_and_test build/ci -DVEXA_BUILD_BENCH=ON

echo "== AddressSanitizer and UBSan build and tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build_and_test build/asan -DVEXA_SANITIZE=address,undefined -DVEXA_BUILD_BENCH=OFF

echo "All checks passed"
