#!/usr/bin/env bash
# Checks the version resource of a built MIGRATE.dll: file and product version the project's,
# the company the vendor record's, a description and the original file name; the debug flag set
# in a debug build only.
#   check_version_resource.sh WINDRES MIGRATE.dll VERSION COMPANY debug|ship
set -euo pipefail
windres=$1 module=$2 version=$3 company=$4 kind=$5
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

rc=$("$windres" -i "$module" -O rc 2>&1) || { echo "FAIL: no resources readable: $rc" >&2; exit 1; }
grep -q 'VERSIONINFO' <<<"$rc" || fail "no VERSIONINFO resource"
value() { sed -nE "s/^[[:space:]]*VALUE \"$1\", \"(.*)\"[[:space:]]*$/\\1/p" <<<"$rc"; }
expect() { [ "$(value "$1")" = "$2" ] || fail "$1 is \"$(value "$1")\", expected \"$2\""; }
expect FileVersion "$version"
expect ProductVersion "$version"
expect CompanyName "$company"
expect OriginalFilename MIGRATE.dll
[ -n "$(value FileDescription)" ] || fail "no FileDescription"
IFS=. read -r major minor patch _ <<<"$version"
numbers="$major, ${minor:-0}, ${patch:-0}, 0"
grep -qE "^[[:space:]]*FILEVERSION $numbers[[:space:]]*$" <<<"$rc" || fail "FILEVERSION is not $numbers"
grep -qE "^[[:space:]]*PRODUCTVERSION $numbers[[:space:]]*$" <<<"$rc" || fail "PRODUCTVERSION is not $numbers"
flags=$(sed -nE 's/^[[:space:]]*FILEFLAGS (0x[0-9a-f]+).*/\1/p' <<<"$rc")
case "$kind" in
  ship) [ "$((flags))" -eq 0 ] || fail "the shipped DLL is flagged $flags (debug is 0x1)" ;;
  debug) [ "$((flags & 1))" -eq 1 ] || fail "the debug build is not flagged as one ($flags)" ;;
esac

[ "$failed" = 0 ] && echo "version resource: $version, $company, $(value OriginalFilename)"
exit "$failed"
