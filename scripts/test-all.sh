#!/usr/bin/env bash
# The one entry for every check: installs what is missing, builds, and runs
# the whole suite with CTest, installs the client library and builds and runs a
# program against it, does the same with the client library built alone, then
# runs the suite again under AddressSanitizer/UBSan, the
# concurrency tests under ThreadSanitizer, where the CUDA toolkit is
# installed compiles and links the CUDA backend, and last fuzzes the wire
# readers for about a minute.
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

echo "== Client library: installed, then a program built against the package"
# The package in a temporary prefix; the example program finds it with
# find_package(VexaClient), and its source must also compile against the
# installed headers alone, without the target's definitions.
client_tmp="$(mktemp -d)"
trap 'rm -rf "$client_tmp"' EXIT
cmake --install build/ci --prefix "$client_tmp/install"
c++ -std=c++17 -fsyntax-only -I"$client_tmp/install/include/vexa" examples/run_job/main.cpp
cmake -S examples/run_job -B "$client_tmp/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_PREFIX_PATH="$client_tmp/install"
cmake --build "$client_tmp/build" -j "$jobs"
# The program so built runs one job on the real server with a stand-in engine.
VEXA_RUN_JOB_PROGRAM="$client_tmp/build/run_job" build/ci/tests/client_tests --gtest_filter='InstalledClient.*'

echo "== Client-only build: configured, built and installed alone, then a program built against it"
# Needs POCO Foundation and Net alone: no other POCO component may be looked up.
cmake -S . -B "$client_tmp/only" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_CLIENT_ONLY=ON
if grep -Eq '^Poco(Util|JSON|XML|Data|DataSQLite)_DIR:' "$client_tmp/only/CMakeCache.txt"; then
  echo "the client-only build looked up POCO components beyond Foundation and Net" >&2; exit 1
fi
cmake --build "$client_tmp/only" -j "$jobs"
cmake --install "$client_tmp/only" --prefix "$client_tmp/only-install"
cmake -S examples/run_job -B "$client_tmp/only-app" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_PREFIX_PATH="$client_tmp/only-install"
cmake --build "$client_tmp/only-app" -j "$jobs"
VEXA_RUN_JOB_PROGRAM="$client_tmp/only-app/run_job" build/ci/tests/client_tests --gtest_filter='InstalledClient.*'

echo "== AddressSanitizer and UBSan build and tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build_and_test build/asan -DVEXA_SANITIZE=address,undefined -DVEXA_BUILD_BENCH=OFF

echo "== ThreadSanitizer build and concurrency tests"
# Every test that starts threads carries the CTest label "threaded"
# (tests/CMakeLists.txt): the master's workers, the objects they share, and
# the end-to-end tests of the server and its handlers (the server programs they
# start inherit the options). The suppressions cover only POCO's own code.
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp" \
  build_and_test build/tsan -DVEXA_SANITIZE=thread -DVEXA_BUILD_BENCH=OFF -- -L '^threaded$'

# No GPU on the CI machines: where the CUDA toolkit is installed, the CUDA
# backend of the GPU layer is compiled and linked into the test programs, and
# only its test that needs no GPU (the runtime's error texts) is run.
cuda_root=""
if command -v nvcc >/dev/null 2>&1; then
  cuda_root="$(dirname "$(dirname "$(command -v nvcc)")")"
elif [ -x /usr/local/cuda/bin/nvcc ]; then
  cuda_root=/usr/local/cuda
fi
if [ -n "$cuda_root" ]; then
  echo "== CUDA backend build (compile, link, runtime error texts)"
  cmake -S . -B build/cuda -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_WITH_CUDA=ON \
    -DCUDAToolkit_ROOT="$cuda_root" -DVEXA_BUILD_BENCH=OFF
  grep -q '^VEXA_GPU_CUDA_BUILT:INTERNAL=1' build/cuda/CMakeCache.txt || {
    echo "CUDA toolkit at $cuda_root was not found by CMake" >&2; exit 1; }
  cmake --build build/cuda -j "$jobs" --target vexa_gpu gpu_tests model_tests
  build/cuda/tests/gpu_tests --gtest_filter='CudaGpuBackend.*'
fi

echo "== Fuzzing the wire readers"
# libFuzzer (clang) under AddressSanitizer/UBSan, about a minute in all: the
# server's readers for 40 s, then the client library's reply reader for 20 s,
# each starting from freshly written valid forms and the kept corpus (which
# the replay test of the ordinary build also runs). New inputs go to scratch
# folders; a crash, a hang past 10 s or one allocation over 8 MiB fails the
# step and is written to build/fuzz/; once fixed, its input goes into
# fuzz/corpus/envelope.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_BUILD_FUZZ=ON \
  -DVEXA_SANITIZE=address,undefined -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCH=OFF
cmake --build build/fuzz -j "$jobs" --target envelope_fuzz client_reply_fuzz write_fuzz_seeds
rm -rf build/fuzz/corpus build/fuzz/client-corpus build/fuzz/seeds
mkdir -p build/fuzz/corpus build/fuzz/client-corpus
build/fuzz/fuzz/write_fuzz_seeds build/fuzz/seeds
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build/fuzz/fuzz/envelope_fuzz -max_total_time=40 -malloc_limit_mb=8 -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 -artifact_prefix=build/fuzz/ build/fuzz/corpus build/fuzz/seeds fuzz/corpus/envelope
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build/fuzz/fuzz/client_reply_fuzz -max_total_time=20 -malloc_limit_mb=8 -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 -artifact_prefix=build/fuzz/client- build/fuzz/client-corpus build/fuzz/seeds \
  fuzz/corpus/envelope

echo "All checks passed"
