#!/usr/bin/env bash
# Cross-builds the six math libraries and their tests for aarch64 with
# Debian's cross compiler and runs the tests under qemu-user, so that the
# NEON path is tested, not only compiled. GoogleTest for aarch64 is built
# once, by aarch64-googletest.sh, for this script and the profiler's.
set -euo pipefail
cd "$(dirname "$0")/.."

build="$PWD/build-aarch64"
toolchain="$PWD/cmake/aarch64-linux-gnu.cmake"
gtest="$PWD/build-aarch64-googletest"

.ci/aarch64-googletest.sh "$gtest"

cmake -S . -B "$build/project" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$gtest" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DVTL_BUILD_VANTREL=OFF -DVTL_BUILD_BENCHMARKS=OFF -DVTL_BUILD_EXAMPLES=OFF
cmake --build "$build/project" -j4
ctest --test-dir "$build/project" --output-on-failure -j4 -L bkv
