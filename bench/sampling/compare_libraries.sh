#!/usr/bin/env bash
# Times the begin/end pairs of two builds of the library with one benchmark
# program, alternating between them in one session so that both meet the
# same machine load:
#   compare_libraries.sh SAMPLING_BENCH BEFORE_LIBRARY_DIR AFTER_LIBRARY_DIR [ROUNDS]
# Each directory holds a libvantrel.so.1; the program's run path is
# overridden with LD_LIBRARY_PATH. Prints the load average, each round's
# medians in nanoseconds per iteration, and the median over the rounds.
set -euo pipefail
bench=$1 before=$2 after=$3 rounds=${4:-3}
filter='^BM_(TwoTscReads|TopLevelPair|NestedPair)$'

run() {
  LD_LIBRARY_PATH=$1 "$bench" --benchmark_filter="$filter" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.5 --benchmark_format=csv 2> /dev/null |
    awk -F, -v build="$2" '$1 ~ /_median"?$/ { gsub(/"/, "", $1); sub(/_median$/, "", $1); printf "%-8s %-28s %8.2f\n", build, $1, $4 }'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for round in $(seq "$rounds"); do
  echo "round $round"
  # Alternate which build goes first, so that a drift in load favours neither.
  if [ $((round % 2)) -eq 1 ]; then
    run "$before" before; run "$after" after
  else
    run "$after" after; run "$before" before
  fi | tee -a "$results"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "median of the rounds' medians:"
sort -k1,1 -k2,2 -k3,3n "$results" | awk '
  { key = $1 " " $2; values[key, ++count[key]] = $3 }
  END { for (key in count) { n = count[key]; m = n % 2 ? values[key, (n + 1) / 2] : (values[key, n / 2] + values[key, n / 2 + 1]) / 2
                             split(key, part, " "); printf "%-8s %-28s %8.2f\n", part[1], part[2], m } }' | sort -k2,2 -k1,1r
