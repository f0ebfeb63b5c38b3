#!/usr/bin/env bash
# Checks a shared library's dynamic symbol table and dependencies:
#   check_shared_library.sh LIBRARY EXPORTS_FILE ALLOWED_NEEDED...
# Every defined dynamic symbol must be listed in EXPORTS_FILE and every listed
# name must be defined; every NEEDED entry must be one of ALLOWED_NEEDED.
set -euo pipefail
library=$1 exports=$2
shift 2
status=0

actual=$(nm -D --defined-only --format=posix "$library" | awk '{print $1}' | sort -u)
expected=$(grep -v '^#' "$exports" | sed '/^$/d' | sort -u)
extra=$(comm -23 <(echo "$actual") <(echo "$expected"))
missing=$(comm -13 <(echo "$actual") <(echo "$expected"))
if [ -n "$extra" ]; then echo "exported but not part of the interface:"; echo "$extra"; status=1; fi
if [ -n "$missing" ]; then echo "part of the interface but not exported:"; echo "$missing"; status=1; fi

while read -r needed; do
  allowed=0
  for name in "$@"; do [ "$needed" = "$name" ] && allowed=1; done
  if [ $allowed -eq 0 ]; then echo "needs a library it must not: $needed"; status=1; fi
done < <(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ -z "$soname" ]; then echo "no SONAME"; status=1; fi
[ $status -eq 0 ] && echo "$(echo "$actual" | wc -l) symbols, SONAME $soname, dependencies ok"
exit $status
