#!/usr/bin/env bash
# Checks that a built MIGRATE.dll loads on every Windows 95/98/Me and 2000/XP machine: every
# function it imports is one that Windows 95 exports (the list kept beside this script), each
# imported by name; a PE32 image for subsystem and system version 4.0; base relocations
# present, so the loader can place it elsewhere when its preferred base is taken; no
# instruction beyond the 386's (no conditional moves, no MMX or SSE); and no time stamp in its
# header, so two builds of one commit are the same bytes.
#   check_windows95_load.sh OBJDUMP MIGRATE.dll windows95-exports.txt
set -euo pipefail
tool=$1 module=$2 list=$3
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

dump=$("$tool" -p "$module")
field() { awk -v name="$1" '$1 == name {print $2; exit}' <<<"$dump"; }

grep -q 'file format pei-i386' <<<"$dump" || fail "not a PE32 i386 image"
[ "$(field Magic)" = "010b" ] || fail "optional header magic $(field Magic), not PE32 (010b)"
for f in MajorSubsystemVersion:4 MinorSubsystemVersion:0 MajorOSystemVersion:4 MinorOSystemVersion:0; do
  [ "$(field "${f%%:*}")" = "${f#*:}" ] || fail "${f%%:*} is $(field "${f%%:*}"), Windows 95 needs ${f#*:}"
done
# Entry 5 of the data directory: address and size of the base relocations.
reloc=$(awk '/^Entry 5 / {print $3}' <<<"$dump")
[ -n "$reloc" ] && [ "$((16#$reloc))" -gt 0 ] || fail "no base relocations"
grep -q '^Time/Date[[:space:]]*Thu Jan  1 00:00:00 1970' <<<"$dump" || fail "the header carries a time stamp: $(grep -m1 "^Time/Date" <<<"$dump")"

# Instructions later than the 386 that a compiler emits on its own when allowed to.
late=$("$tool" -d "$module" | grep -E $'\t(cmov|fcmov|fcomi|fucomi|bswap|cmpxchg|xadd|rdtsc|cpuid)|%x?mm[0-9]' | head -n 3 || true)
[ -z "$late" ] || fail "uses instructions beyond the 386's: $(tr -s '\t ' ' ' <<<"$late")"

# The import table: "DLL Name: X" and below it one "<hint-name rva> <hint> <name>" line per
# function; a function imported by ordinal shows "<none>" or no name.
imports=$(awk '
  /^[[:space:]]*DLL Name:/ {dll = toupper($3); sub(/\.DLL$/, "", dll); next}
  dll != "" && /^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[^[:space:]]+[[:space:]]*$/ {print dll, $3; next}
  dll != "" && /<none>/ {print dll, "<ordinal>"; next}
  dll != "" && NF == 0 {dll = ""}' <<<"$dump")
[ -n "$imports" ] || fail "no imports found (objdump's layout not understood)"
known=$(grep -vE '^[[:space:]]*(#|$)' "$list" | awk '{print toupper($1), $2}')
count=0
while read -r dll name; do
  [ -n "$dll" ] || continue
  count=$((count + 1))
  if [ "$name" = "<ordinal>" ]; then
    fail "imports from $dll by ordinal"
  elif ! grep -qxF "$dll $name" <<<"$known"; then
    fail "imports $dll!$name, which is not on the list of Windows 95 exports"
  fi
done <<<"$imports"

[ "$failed" = 0 ] && echo "loads on Windows 95: $count imports, all Windows 95 exports; subsystem 4.0; relocations; 386 code; no time stamp"
exit "$failed"
