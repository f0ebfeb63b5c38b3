#!/usr/bin/env bash
# Checks that a shared library's initial-exec thread-local storage stays small:
#   check_static_tls.sh LIBRARY MAX_BYTES
# A library loaded with dlopen after start-up gets its static TLS from the
# small reserve the C library keeps for that; a larger segment makes the
# dlopen fail with "cannot allocate memory in static TLS block".
set -euo pipefail
library=$1 max_bytes=$2

# The TLS program header's memory size is its sixth field, in hexadecimal.
memsz=$(readelf -lW "$library" | awk '$1 == "TLS" { print $6 }')
if [ -z "$memsz" ]; then
  echo "no TLS segment: 0 bytes of static TLS (limit $max_bytes)"
  exit 0
fi
bytes=$((memsz))
if [ "$bytes" -gt "$max_bytes" ]; then
  echo "the TLS segment holds $bytes bytes, more than the $max_bytes allowed:"
  readelf -sW "$library" | awk '$4 == "TLS"'
  exit 1
fi
echo "$bytes bytes of static TLS (limit $max_bytes)"
