#!/usr/bin/env bash
# Cross-builds the profiler and the six math libraries for 64-bit Windows
# with mingw-w64 and runs them under Wine: the export tables of the DLLs
# (libvantrel.dll the 40 functions of tests/core/vantrel_exports.txt, each
# math DLL the functions bkv.h declares), every GoogleTest program (those
# that need POSIX are listed as skipped with their reason,
# cmake/windows.cmake), the demo under Wine served over loopback to a
# WebSocket client on Linux (npm ws), then recorded by the capture tool
# under Wine. Wine gets a fresh prefix in a temporary folder, removed at
# the end with its server.
set -euo pipefail
cd "$(dirname "$0")/.."

build="$PWD/build-windows"
toolchain="$PWD/cmake/x86_64-w64-mingw32.cmake"
gtest="$PWD/build-windows-googletest"
jobs=${VTL_WINDOWS_JOBS:-$(nproc)}
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)

.ci/windows-googletest.sh "$gtest"

# Debug keeps the assertions on, as in the Linux test build.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$gtest" \
  -DCMAKE_BUILD_TYPE=Debug -DVTL_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$jobs" --target vtl_gtest_programs vantrel_demo vantrel vantrel-capture \
  bkv_radians_simd bkv_radians_nosimd bkv_degrees_simd bkv_degrees_nosimd bkv_turns_simd bkv_turns_nosimd

# The export tables: the names and nothing else.
exports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  awk 'NF >= 2 && $1 ~ /^\[/ && $NF != "Table" { print $NF }' | sort; }
diff <(exports "$build/bin/libvantrel.dll") <(sort tests/core/vantrel_exports.txt) ||
  { echo "libvantrel.dll exports other functions than tests/core/vantrel_exports.txt" >&2; exit 1; }
echo "libvantrel.dll: $(exports "$build/bin/libvantrel.dll" | wc -l) exports"
grep '^BKV_API ' bkv/bkv.h | sed -E 's/^[^(]*[ *](_?BKV_[A-Za-z0-9_]+)\(.*/\1/' | sort > "$build/bkv_exports.txt"
for dll in "$build"/bin/libbkv_*.dll; do
  diff <(exports "$dll") "$build/bkv_exports.txt" > /dev/null ||
    { echo "$(basename "$dll") exports other functions than bkv.h declares" >&2; exit 1; }
  echo "$(basename "$dll"): $(exports "$dll" | wc -l) exports"
done

# No Mono or Gecko: nothing here needs .NET or a browser engine, and Wine
# would otherwise look for their installers at its first start.
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d /tmp/vantrel-wine-XXXXXX)
demo=""
cleanup() {
  [ -n "$demo" ] && kill "$demo" 2> /dev/null || true
  WINEPREFIX=$WINEPREFIX wineserver -k 2> /dev/null || /usr/lib/wine/wineserver64 -k 2> /dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$wine" cmd /c exit > /dev/null 2>&1 # the first start sets up the prefix

# A program Wine failed to start (no output at all) is run once more.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2 -R "$(paste -sd'|' "$build/gtest_tests.txt")"

# The demo under Wine, on a free loopback port, and a Linux client.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$wine" "$build/bin/vantrel_demo.exe" --seconds 60 --port "$port" --log-dir "$WINEPREFIX/logs" &
demo=$!
node .ci/windows_demo_client.mjs "$port"

# The capture tool under Wine records the demo for two seconds (a second
# viewer, once the client has gone) and reads the recording back.
"$wine" "$build/bin/vantrel-capture.exe" record --port "$port" --seconds 2 "$WINEPREFIX/demo.rbin"
"$wine" "$build/bin/vantrel-capture.exe" info "$WINEPREFIX/demo.rbin" > "$WINEPREFIX/demo-info.txt"
grep -q '^messages: [1-9][0-9]* SMPL' "$WINEPREFIX/demo-info.txt" ||
  { cat "$WINEPREFIX/demo-info.txt" >&2; echo "the capture tool recorded no sample trees" >&2; exit 1; }
echo "vantrel-capture.exe: $(grep '^messages:' "$WINEPREFIX/demo-info.txt")"
