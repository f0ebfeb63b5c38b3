#!/usr/bin/env bash
# Builds everything in a debug build (assertions on) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# VTL_WARNING_AS_ERROR=ON (as CI runs it) makes every warning an error.
cmake -S . -B build-debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVTL_BUILD_BENCHMARKS=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR="${VTL_WARNING_AS_ERROR:-OFF}"
cmake --build build-debug
ctest --test-dir build-debug --output-on-failure -j "$(nproc)" "$@"
