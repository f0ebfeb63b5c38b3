#!/usr/bin/env bash
# Installs what is missing on a Debian machine (apt-get, then npm).
#   scripts/setup.sh          everything: building, the whole test suite, the benchmarks, CI
#   scripts/setup.sh --demo   only what building the profiler and running its demo needs
set -euo pipefail
cd "$(dirname "$0")/.."

mode=all
case "${1:-}" in
  "") ;;
  --demo) mode=demo ;;
  *) echo "usage: $0 [--demo]" >&2; exit 2 ;;
esac

# The profiler and the demo: a C/C++ tool chain, CMake and Ninja.
packages=(build-essential cmake ninja-build)
if [ "$mode" = all ]; then
  # The tests and benchmarks with their peers, the math libraries' linker,
  # the sanitizer, aarch64 and Windows builds, and the browser of the viewer's tests.
  packages+=(pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libmurmurhash-dev libmicroprofile-dev libglm-dev libcglm-dev
    g++-aarch64-linux-gnu qemu-user lld libclang-rt-14-dev clang-14 clang-format-14
    g++-mingw-w64-x86-64-posix wine64
    chromium)
  # The macOS cross builds link with lld and are checked with llvm-nm and
  # llvm-objdump (Zig, their compiler, comes from npm).
  packages+=(llvm-14)
  # The ctypes loading test runs in Debian's own interpreter.
  packages+=(python3)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# Node.js may come from elsewhere than Debian (with its own npm, which Debian's
# npm package conflicts with): ask for it only when the commands are missing.
if [ "$mode" = all ]; then
  command -v node > /dev/null || missing+=(nodejs)
  command -v npm > /dev/null || missing+=(npm)
fi
if [ ${#missing[@]} -ne 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # The demo's set is kept to what it names; the full set keeps Debian's
  # recommendations (the browser's fonts and graphics among them).
  options=()
  [ "$mode" = demo ] && options+=(--no-install-recommends)
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${options[@]}" "${missing[@]}"
fi

if [ "$mode" = all ] && { [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; }; then
  npm ci --no-audit --no-fund --loglevel=error
fi
