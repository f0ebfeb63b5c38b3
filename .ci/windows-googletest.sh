#!/usr/bin/env bash
# Builds and installs GoogleTest for Windows with mingw-w64, once, from the
# sources that libgtest-dev installs in /usr/src/googletest:
#   windows-googletest.sh INSTALL_PREFIX
# Cross builds then find it with -DCMAKE_FIND_ROOT_PATH=INSTALL_PREFIX.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$1
toolchain="$PWD/cmake/x86_64-w64-mingw32.cmake"

if [ ! -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  # Static runtimes, as the project's programs link them (cmake/windows.cmake).
  cmake -S /usr/src/googletest -B "$prefix.build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$prefix" \
    -Dgtest_disable_pthreads=OFF -DCMAKE_EXE_LINKER_FLAGS=-static
  cmake --build "$prefix.build" -j4
  cmake --install "$prefix.build" > /dev/null
fi
