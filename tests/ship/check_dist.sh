#!/usr/bin/env bash
# Checks dist/ of the shipping build: exactly the DLL, its debug file, README.txt and SHA256SUMS;
# the checksums hold; the DLL is the one the build's suites loaded, stripped of its debug
# sections and naming its debug file, which holds them.
#   check_dist.sh OBJDUMP BUILD_DIR VERSION
set -euo pipefail
objdump=$1 build=$2 version=$3
dist=$build/dist
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

[ -d "$dist" ] || { echo "FAIL: no $dist" >&2; exit 1; }
files=$(cd "$dist" && ls -A | sort | tr '\n' ' ')
[ "$files" = "MIGRATE.dll MIGRATE.dll.debug README.txt SHA256SUMS " ] || fail "dist/ holds: $files"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not hold"
[ "$(awk '{print $2}' "$dist/SHA256SUMS" | tr '\n' ' ')" = "MIGRATE.dll MIGRATE.dll.debug README.txt " ] ||
  fail "SHA256SUMS does not list the three files"
cmp -s "$dist/MIGRATE.dll" "$build/MIGRATE.dll" || fail "dist/MIGRATE.dll is not the DLL the suites ran"

sections() { "$objdump" -h "$1" | awk '$1 ~ /^[0-9]+$/ {print $2}'; }
if sections "$dist/MIGRATE.dll" | grep -q '^\.debug'; then fail "the DLL keeps debug sections"; fi
sections "$dist/MIGRATE.dll" | grep -qx '\.gnu_debuglink' || fail "the DLL does not name its debug file"
# The link holds the debug file's name, zero-terminated, then its CRC-32.
"$objdump" -s -j .gnu_debuglink "$dist/MIGRATE.dll" |
  awk '/^ [0-9a-f]+ / {for (i = 2; i <= 5; i++) printf "%s", $i}' | grep -q "^$(printf 'MIGRATE.dll.debug' | od -An -tx1 | tr -d ' \n')00" ||
  fail "the debug link does not name MIGRATE.dll.debug"
for s in .debug_info .debug_line; do
  sections "$dist/MIGRATE.dll.debug" | grep -qx "\\$s" || fail "MIGRATE.dll.debug has no $s"
done
grep -q "MIGRATE.dll $version" "$dist/README.txt" || fail "README.txt does not name version $version"

# The PE header: Windows 95 loads nothing that asks for more than 4.0; the image version is the
# project's major and minor.
header() { "$objdump" -p "$dist/MIGRATE.dll" | awk -v k="$1" '$1 == k {print $2}'; }
major=${version%%.*} minor=${version#*.}
minor=${minor%%.*}
[ "$major" = "$version" ] && minor=0
for want in "MajorOSystemVersion 4" "MinorOSystemVersion 0" "MajorSubsystemVersion 4" \
            "MinorSubsystemVersion 0" "MajorImageVersion $major" "MinorImageVersion $minor"; do
  got=$(header "${want% *}")
  [ "$got" = "${want#* }" ] || fail "PE header ${want% *} is ${got:-missing}, not ${want#* }"
done

[ "$failed" = 0 ] && echo "dist/ as shipped: $files"
exit "$failed"
