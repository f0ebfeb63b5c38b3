#!/usr/bin/env bash
# Builds the viewer connection's libFuzzer targets with clang-14 under the
# address and undefined-behaviour sanitizers and runs each for 60 seconds
# (FUZZ_SECONDS to change) from its seed corpus; new inputs go to a scratch
# corpus, not into the repository. Fails on any crash or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DVTL_SANITIZE=address,undefined -DVTL_BUILD_FUZZERS=ON \
  -DVTL_BUILD_TESTS=OFF -DVTL_BUILD_BENCHMARKS=OFF -DVTL_BUILD_EXAMPLES=OFF -DVTL_BUILD_BKV=OFF
cmake --build build-fuzz --target fuzz_handshake fuzz_viewer_input

for target in handshake viewer_input; do
  scratch="build-fuzz/corpus-${target}"
  mkdir -p "${scratch}"
  echo "== fuzz_${target}: ${seconds} s"
  ASAN_OPTIONS=detect_leaks=1 "build-fuzz/fuzz/fuzz_${target}" -max_total_time="${seconds}" -print_final_stats=1 \
    "${scratch}" "fuzz/corpus/${target}" 2>&1 | tail -n 25
done
