#!/usr/bin/env bash
# Installs what building, testing and the demo need on a Debian machine
# (only what is missing), then the Node tools of the end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libmurmurhash-dev libmicroprofile-dev libglm-dev libcglm-dev
  g++-aarch64-linux-gnu qemu-user lld libclang-rt-14-dev clang-14
  chromium)
# The ctypes loading test runs in Debian's own interpreter.
packages+=(python3)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# Node.js may come from elsewhere than Debian (with its own npm, which Debian's
# npm package conflicts with): ask for it only when the commands are missing.
command -v node > /dev/null || missing+=(nodejs)
command -v npm > /dev/null || missing+=(npm)
if [ ${#missing[@]} -ne 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
