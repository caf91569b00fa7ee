#!/bin/sh
# Usage: check_exports.sh library version-script
# Fails unless the library's defined dynamic symbols are exactly the global
# names of the version script.
set -eu
lib=$1
map=$2
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)
expected=$(sed -n '/global:/,/local:/p' "$map" | grep -o '[A-Za-z_][A-Za-z0-9_]*;' | tr -d ';' | sort)
if [ -z "$expected" ] || [ "$actual" != "$expected" ]; then
  echo "exported symbols of $lib differ from $map" >&2
  echo "--- expected" >&2; echo "$expected" >&2
  echo "--- actual" >&2; echo "$actual" >&2
  exit 1
fi
echo "$lib exports exactly: $(echo $actual)"
