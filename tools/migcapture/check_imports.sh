#!/bin/sh
# Checks that a Windows program imports nothing but what Windows 95 exports: every DLL it
# names and every function it imports from it must be listed in the allowed file
# (DLL!Name a line). Usage: check_imports.sh OBJDUMP PROGRAM.exe ALLOWED.txt
set -eu
objdump=$1 program=$2 allowed=$3
imports=$("$objdump" -p "$program" | awk '
  /DLL Name:/ { dll = $3; next }
  /^[[:space:]]*$/ { if (dll != "" && listing) { dll = ""; listing = 0 } next }
  /Hint\/Ord/ { listing = 1; next }
  listing && dll != "" && NF >= 3 { print dll "!" $3 }')
if [ -z "$imports" ]; then
  echo "no import table read from $program"
  exit 1
fi
bad=0
for entry in $imports; do
  if ! grep -qixF "$entry" "$allowed"; then
    echo "not exported by Windows 95 (or not checked): $entry"
    bad=1
  fi
done
dlls=$(echo "$imports" | sed 's/!.*//' | sort -uf | tr '\n' ' ')
count=$(echo "$imports" | wc -l)
echo "$program imports $count functions from $dlls"
exit $bad
