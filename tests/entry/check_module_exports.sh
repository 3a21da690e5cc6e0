#!/usr/bin/env bash
# Checks a built module's surface: the names it exports and, for the Windows DLL, its format,
# the DLLs it imports from and that it carries no thread-local-storage directory.
#   check_module_exports.sh pe  OBJDUMP MIGRATE.dll
#   check_module_exports.sh elf NM      MIGRATE.so
set -euo pipefail
kind=$1 tool=$2 module=$3
entry_points="Initialize9x InitializeNT MigrateSystem9x MigrateSystemNT MigrateUser9x MigrateUserNT QueryVersion"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

same_names() {  # what, expected (space separated), found (one a line)
  local expected found
  expected=$(tr ' ' '\n' <<<"$2" | sort)
  found=$(sort <<<"$3")
  if [ "$expected" != "$found" ]; then
    fail "$1 differ"
    diff <(echo "$expected") <(echo "$found") | sed 's/^/  /' >&2 || true
  fi
}

case "$kind" in
  pe)
    dump=$("$tool" -p "$module")
    grep -q 'file format pei-i386' <<<"$dump" || fail "not a PE32 i386 image"
    exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next}
                   on && /^\t\[ *[0-9]+\] / {print $NF; next}
                   on && NF == 0 {on=0}' <<<"$dump")
    same_names "exported names" "$entry_points" "$exports"
    # The Windows build exports no load handler: the loader finds it as the image's entry.
    while read -r dll; do
      [ -n "$dll" ] || continue
      case "${dll,,}" in
        kernel32.dll|advapi32.dll|setupapi.dll|user32.dll) ;;
        *) fail "imports from $dll, which is no system DLL" ;;
      esac
    done < <(awk '/DLL Name:/ {print $3}' <<<"$dump")
    tls=$(awk '/Thread Storage Directory/ {print $3, $4}' <<<"$dump")
    [ "$tls" = "00000000 00000000" ] || fail "has a TLS directory ($tls)"
    if "$tool" -h "$module" | awk '{print $2}' | grep -qx '\.tls'; then
      fail "has a .tls section"
    fi
    ;;
  elf)
    exports=$("$tool" -D --defined-only "$module" | awk '{print $NF}')
    same_names "exported names" "$entry_points DllMain" "$exports"
    ;;
  *)
    echo "usage: $0 pe|elf TOOL MODULE" >&2
    exit 2
    ;;
esac

[ "$failed" = 0 ] && echo "module surface as expected: $module"
exit "$failed"
