#!/usr/bin/env bash
# Cross-builds everything that ships for macOS, on arm64 and x86_64, in
# Release with Zig from npm (cmake/aarch64-macos.cmake, x86_64-macos.cmake):
# the profiler library, its capture tool and demo, and the six math
# libraries. Nothing built here can run on this machine; what is checked is
# each shared library as dyld will see it: a Mach-O file of the right
# processor, named @rpath/libNAME.1.dylib, needing only libSystem, and
# exporting exactly its interface (the 40 functions of libvantrel, the 132
# of each libbkv_*), read with llvm-nm and from the export trie.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

nm=llvm-nm-14
objdump=llvm-objdump-14
status=0

fail() {
  echo "macos-cross: $*" >&2
  status=1
}

# check_library FILE ARCH EXPECTED_NAMES_FILE: the names without Mach-O's leading underscore.
check_library() {
  local file=$1 arch=$2 expected=$3 name
  name=$(basename "$file" .1.0.0.dylib)
  local headers
  headers=$("$objdump" --macho --private-header "$file")
  grep -qi " $arch " <<< "$headers" || fail "$file is not a Mach-O file for $arch"
  local id
  id=$("$objdump" --macho --dylib-id "$file" | tail -n 1)
  [ "$id" = "@rpath/$name.1.dylib" ] || fail "$file is named $id, not @rpath/$name.1.dylib"
  local dependencies
  dependencies=$("$objdump" --macho --dylibs-used "$file" | tail -n +2 | awk '{print $1}' | grep -vx "@rpath/$name.1.dylib" || true)
  [ "$dependencies" = /usr/lib/libSystem.B.dylib ] || fail "$file needs more than libSystem: $dependencies"

  local want external trie
  want=$(sed 's/^/_/' "$expected" | sort -u)
  # Defined and external, not private external: what the linker left visible.
  external=$("$nm" -m --defined-only "$file" | grep ' external ' | grep -v 'private external' | awk '{print $NF}' | sort -u)
  # What dyld binds to.
  trie=$("$objdump" --macho --exports-trie "$file" | awk 'NR > 3 {print $2}' | sort -u)
  for listing in external trie; do
    local extra missing
    extra=$(comm -23 <(echo "${!listing}") <(echo "$want"))
    missing=$(comm -13 <(echo "${!listing}") <(echo "$want"))
    [ -z "$extra" ] || fail "$file exports ($listing) what is not its interface: $(echo $extra)"
    [ -z "$missing" ] || fail "$file does not export ($listing): $(echo $missing)"
  done
  [ $status -ne 0 ] || echo "$file: $(echo "$want" | wc -l) functions, $id, libSystem only"
}

lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT
grep -v '^#' tests/core/vantrel_exports.txt | sed '/^$/d' > "$lists/vantrel"
grep -o 'F(_\?BKV_[A-Za-z0-9_]*,' tests/bkv/bkv_function_list.h | sed 's/^F(//; s/,$//' > "$lists/bkv"
[ "$(wc -l < "$lists/vantrel")" -eq 40 ] || fail "tests/core/vantrel_exports.txt lists $(wc -l < "$lists/vantrel") functions, not 40"
[ "$(wc -l < "$lists/bkv")" -eq 132 ] || fail "tests/bkv/bkv_function_list.h lists $(wc -l < "$lists/bkv") functions, not 132"

for target in aarch64:arm64 x86_64:x86_64; do
  zig_arch=${target%%:*} arch=${target##*:}
  build="$PWD/build-macos-$arch"
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$zig_arch-macos.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DVTL_BUILD_TESTS=OFF -DVTL_BUILD_BENCHMARKS=OFF -DVTL_BUILD_EXAMPLES=ON -DVTL_BUILD_TOOLS=ON
  cmake --build "$build" -j "$(nproc)"

  check_library "$build/vantrel/libvantrel.1.0.0.dylib" "$arch" "$lists/vantrel"
  libraries=("$build"/bkv/libbkv_*.1.0.0.dylib)
  [ ${#libraries[@]} -eq 6 ] || fail "$build has ${#libraries[@]} math libraries, not 6"
  for library in "${libraries[@]}"; do
    check_library "$library" "$arch" "$lists/bkv"
  done
  for program in examples/vantrel_demo tools/capture/vantrel-capture; do
    "$objdump" --macho --private-header "$build/$program" | grep -qiE " $arch .* EXECUTE " ||
      fail "$build/$program is not a Mach-O program for $arch"
  done
done

[ $status -eq 0 ] && echo "macos-cross: both targets built; every library exports exactly its interface"
exit $status
