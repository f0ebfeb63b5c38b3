#!/usr/bin/env bash
# The libraries built with link-time optimisation, by GCC and by clang-14
# side by side: each library exports exactly its interface, and a consumer
# project, itself built with link-time optimisation, links the installed
# shared and static libraries and runs (tests/core/package_test.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${VTL_LTO_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
# The functions bkv.h declares, as bkv/CMakeLists.txt reads them for the version script.
bkv_names=$(awk '/^BKV_API / { if (match($0, /_?BKV_[A-Za-z0-9_]+\(/)) print substr($0, RSTART, RLENGTH - 1) }' bkv/bkv.h |
  sort -u)

lto_build() {
  local name=$1 cc=$2 cxx=$3 build="$PWD/build-lto-$1"

  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DVTL_BUILD_TESTS=OFF \
    -DVTL_BUILD_EXAMPLES=OFF -DVTL_BUILD_TOOLS=OFF > /dev/null
  cmake --build "$build" -j "$jobs"
  tests/core/check_shared_library.sh "$build/vantrel/libvantrel.so" tests/core/vantrel_exports.txt \
    libc.so.6 libm.so.6 libpthread.so.0
  local library
  for library in "$build"/bkv/libbkv_*.so; do
    if ! diff <(echo "$bkv_names") <(nm -D --defined-only --format=posix "$library" | awk '{sub(/@.*/, "", $1); print $1}' | sort -u); then
      echo "$name: $library does not export exactly the functions of bkv.h"
      return 1
    fi
  done
  cmake -DBUILD_DIR="$build" -DSOURCE_DIR="$PWD/tests/core/package_consumer" -DWORK_DIR="$build/consumer" \
    -DGENERATOR=Ninja -DWITH_BKV=ON \
    "-DCONSUMER_OPTIONS=-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON;-DCMAKE_C_COMPILER=$cc" \
    -P tests/core/package_test.cmake > "$build/consumer.log" 2>&1 || { cat "$build/consumer.log"; return 1; }
  echo "$name: libraries exported as they must be; the consumer links them, shared and static, with LTO"
}

lto_build gcc gcc g++ > build-lto-gcc.log 2>&1 &
gcc_pid=$!
lto_build clang clang-14 clang++-14 > build-lto-clang.log 2>&1 &
clang_pid=$!
status=0
wait $gcc_pid || { cat build-lto-gcc.log; status=1; }
wait $clang_pid || { cat build-lto-clang.log; status=1; }
tail -n 1 build-lto-gcc.log build-lto-clang.log
exit $status
