#!/bin/sh
# The driver's dynamic symbol table holds exactly the functions its version
# script names, without version suffixes: usage exports_test.sh LIB MAP.
lib=$1
map=$2
want=$(sed -e 's#/\*.*\*/##' "$map" | sed -n '/global:/,/local:/p' | tr ';' '\n' |
       sed -e 's/global://' -e 's/local://' -e 's/[[:space:]]//g' | grep -v '^$' | sort)
have=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBWVRi]$/ {print $3}' | sort)
if [ "$want" != "$have" ]; then
    echo "exports differ from $map:"
    listed=$(mktemp "${TMPDIR:-/tmp}/exports.XXXXXX")
    printf '%s\n' "$want" > "$listed"
    printf '%s\n' "$have" | diff "$listed" -
    rm -f "$listed"
    exit 1
fi
case "$have" in
*@*) echo "versioned names: $have"; exit 1 ;;
esac
echo "$(printf '%s\n' "$have" | wc -l) exports, as listed"
