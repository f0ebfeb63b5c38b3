#!/usr/bin/env bash
# Cross-builds the six math libraries and their tests for aarch64 with
# Debian's cross compiler and runs the tests under qemu-user, so that the
# NEON path is tested, not only compiled. GoogleTest is built for aarch64
# from the sources that libgtest-dev installs in /usr/src/googletest.
set -euo pipefail
cd "$(dirname "$0")/.."

build="$PWD/build-aarch64"
toolchain="$PWD/cmake/aarch64-linux-gnu.cmake"
gtest="$build/googletest/install"

if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$build/googletest/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$gtest"
  cmake --build "$build/googletest/build" -j4
  cmake --install "$build/googletest/build" > /dev/null
fi

cmake -S . -B "$build/project" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$gtest" \
  -DVTL_BUILD_VANTREL=OFF -DVTL_BUILD_BENCHMARKS=OFF -DVTL_BUILD_EXAMPLES=OFF
cmake --build "$build/project" -j4
ctest --test-dir "$build/project" --output-on-failure -j4 -L bkv
