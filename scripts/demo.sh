#!/usr/bin/env bash
# Builds the libraries and the demo with optimisations and runs the demo.
# Arguments are passed to the demo (for example: scripts/demo.sh --seconds 60).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVTL_BUILD_TESTS=OFF
cmake --build build
if [ -x build/examples/vantrel_demo ]; then
  exec build/examples/vantrel_demo "$@"
fi
echo "The libraries are built in build/; the demo has not been written yet."
