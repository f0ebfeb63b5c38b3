#!/usr/bin/env bash
# The other shapes users build, side by side, each with warnings as errors:
# GCC's Release build (-O3) with its tests, clang 14's Release build of
# everything, the math library included, with its tests, and both
# compilers' link-time-optimised libraries with an optimised consumer
# (.ci/lto-consumer.sh). The browser's tests run once, in the debug suite.
# Each stage's output goes to build-<stage>.log, printed if it fails.
set -euo pipefail
cd "$(dirname "$0")/.."

share=$(( $(nproc) / 3 > 0 ? $(nproc) / 3 : 1 ))

release_build() {
  local build=$1
  shift
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DVTL_BUILD_BENCHMARKS=OFF "$@"
  cmake --build "$build" -j "$share"
  ctest --test-dir "$build" --output-on-failure -j "$share" -LE web
}

stages=(release clang lto)
release_build build-release > build-release.log 2>&1 &
pids=($!)
release_build build-clang -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 > build-clang.log 2>&1 &
pids+=($!)
VTL_LTO_JOBS=$(( share / 2 > 0 ? share / 2 : 1 )) .ci/lto-consumer.sh > build-lto.log 2>&1 &
pids+=($!)

status=0
for i in "${!stages[@]}"; do
  if wait "${pids[$i]}"; then
    echo "${stages[$i]}: $(grep -E 'tests passed|the consumer links' "build-${stages[$i]}.log" | tr '\n' ' ')"
  else
    echo "${stages[$i]}: FAILED"
    tail -n 60 "build-${stages[$i]}.log"
    status=1
  fi
done
exit $status
