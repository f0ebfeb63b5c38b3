#!/usr/bin/env bash
# Cross-builds the profiler and its tests for aarch64 with Debian's cross
# compiler and runs them under qemu-user: the virtual-counter tick source,
# the Arm code of the atomics, dlopen of the Arm library. The suites that
# need node or the browser stay on x86-64, and so do the package and install tests,
# which build and run programs for the machine itself. The concurrency
# suites then run again, many at a time and repeated, so that their threads
# interleave in more ways than one pass shows. On an x86-64 host qemu keeps
# the host's stronger memory order, so these runs cannot show every
# reordering a real Arm core makes; the orders chosen in the code must.
set -euo pipefail
cd "$(dirname "$0")/.."

build="$PWD/build-aarch64-vantrel"
toolchain="$PWD/cmake/aarch64-linux-gnu.cmake"
gtest="$PWD/build-aarch64-googletest"
jobs=${VTL_AARCH64_JOBS:-$(nproc)}

.ci/aarch64-googletest.sh "$gtest"

# Debug keeps the assertions on, as in the x86-64 test build.
cmake -S . -B "$build/project" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$gtest" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DCMAKE_BUILD_TYPE=Debug -DVTL_BUILD_BKV=OFF -DVTL_BUILD_BENCHMARKS=OFF -DVTL_BUILD_EXAMPLES=OFF
cmake --build "$build/project" -j4

# qemu-user cannot start threads in a child forked from a process of many
# threads, so a forked child's own instance is checked on x86-64 only.
ctest --test-dir "$build/project" --output-on-failure -j "$jobs" -LE 'web|e2e' \
  -E "^(core_package_test|capture_install_test)\$|^core_fork_test\\..*WithItsOwnInstance"
ctest --test-dir "$build/project" --output-on-failure -j "$jobs" -L concurrency -LE e2e --repeat until-fail:3
