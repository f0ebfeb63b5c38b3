#!/usr/bin/env bash
# Fuzzes vantrel-capture's .rbin decoder: builds tools/capture/fuzz/rbin_fuzz.cpp with clang-14 and libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer, then runs it for FUZZ_SECONDS (default 60) seconds on a copy of
# the seed corpus, and prints the executions per second. A finding stops the run with a non-zero status and leaves
# the input that caused it in build-fuzz/. Needs clang-14 and libclang-rt-14-dev (scripts/setup.sh installs both).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
out=build-fuzz
mkdir -p "$out"
sources=()
for name in capture_status export_chrome json_writer message_decoder name_table rbin_reader recording_scan; do
  sources+=("tools/capture/$name.cpp")
done
clang++-14 -std=c++20 -g -O1 -fno-exceptions -fno-rtti -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I. tools/capture/fuzz/rbin_fuzz.cpp "${sources[@]}" -o "$out/rbin_fuzz"

corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
cp tools/capture/fuzz/corpus/* "$corpus/"
"$out/rbin_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/" "$corpus" 2> "$out/fuzz.log" || { tail -50 "$out/fuzz.log"; exit 1; }
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$out/fuzz.log"
echo "fuzz-capture: ${seconds} s without a finding"
