#!/usr/bin/env bash
# Builds the profiler and the demo with optimisations and runs the demo.
# Arguments are passed to the demo (for example: scripts/demo.sh --seconds 60).
# It installs only what that needs: no tests, benchmarks or math libraries
# (scripts/test.sh builds and checks everything).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --demo
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVTL_BUILD_TESTS=OFF -DVTL_BUILD_BENCHMARKS=OFF \
  -DVTL_BUILD_BKV=OFF -DVTL_BUILD_EXAMPLES=ON
cmake --build build
exec build/examples/vantrel_demo "$@"
