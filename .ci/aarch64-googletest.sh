#!/usr/bin/env bash
# Builds and installs GoogleTest for aarch64, once, from the sources that
# libgtest-dev installs in /usr/src/googletest:
#   aarch64-googletest.sh INSTALL_PREFIX
# Cross builds then find it with -DCMAKE_FIND_ROOT_PATH=INSTALL_PREFIX.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$1
toolchain="$PWD/cmake/aarch64-linux-gnu.cmake"

if [ ! -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$prefix.build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$prefix"
  cmake --build "$prefix.build" -j4
  cmake --install "$prefix.build" > /dev/null
fi
