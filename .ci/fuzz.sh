#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang-14 under the address and
# undefined-behaviour sanitizers and runs them side by side for 60 seconds
# each (FUZZ_SECONDS to change), each from its seed corpus in fuzz/corpus/;
# new inputs go to a scratch corpus, not into the repository. Prints each
# target's executions per second; fails on any crash or sanitizer report,
# leaving the input that caused it in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
targets=(handshake viewer_input ring_replay rbin_decoder)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DVTL_SANITIZE=address,undefined -DVTL_BUILD_FUZZERS=ON \
  -DVTL_BUILD_TESTS=OFF -DVTL_BUILD_BENCHMARKS=OFF -DVTL_BUILD_EXAMPLES=OFF -DVTL_BUILD_BKV=OFF > /dev/null
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}"

pids=()
for target in "${targets[@]}"; do
  scratch="build-fuzz/corpus-${target}"
  mkdir -p "${scratch}"
  ASAN_OPTIONS=detect_leaks=1 "build-fuzz/fuzz/fuzz_${target}" -max_total_time="${seconds}" -max_len=65536 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build-fuzz/${target}-" \
    "${scratch}" "fuzz/corpus/${target}" > "build-fuzz/${target}.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  if wait "${pids[$i]}"; then
    echo "fuzz_${target}: ${seconds} s without a finding;" \
      "$(grep -E '^stat::average_exec_per_sec' "build-fuzz/${target}.log" | tr -s ' ')"
  else
    echo "fuzz_${target}: FINDING"
    tail -n 40 "build-fuzz/${target}.log"
    failed=1
  fi
done
exit "${failed}"
