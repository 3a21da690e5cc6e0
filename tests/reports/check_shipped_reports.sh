#!/usr/bin/env bash
# The text and JSON reports of every shipped image, made with a fixed date, against the ones
# recorded in tests/reports/expected/: a change that should leave migsim's output alone shows
# here byte for byte.
#   check_shipped_reports.sh MIGSIM SOURCE_DIR [--record]
set -euo pipefail
migsim=$1 root=$2 mode=${3:-check}
expected=$root/tests/reports/expected
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export SOURCE_DATE_EPOCH=1767225600
failed=0
cd "$root"
for image in examples/machines/*/; do
  image=${image%/}
  name=$(basename "$image")
  # Exit status 1 (a failed image) is a report like any other.
  "$migsim" upgrade "$image" >"$out/$name.txt" 2>&1 || [ $? -le 1 ]
  "$migsim" upgrade "$image" --json >"$out/$name.json" 2>/dev/null || [ $? -le 1 ]
done
# The module's hash and path differ between builds; everything else must not.
for f in "$out"/*; do
  sed -i -E -e 's/[0-9a-f]{64}/SHA256/g' -e 's#"module": "[^"]*"#"module": "MODULE"#' \
         -e 's#^Module: .*#Module: MODULE#' "$f"
done
if [ "$mode" = --record ]; then
  rm -rf "$expected" && mkdir -p "$expected" && cp "$out"/* "$expected"/
  echo "recorded $(ls "$expected" | wc -l) reports"
  exit 0
fi
if ! diff -ru "$expected" "$out"; then failed=1; fi
[ "$failed" = 0 ] && echo "every shipped image's text and JSON report is unchanged"
exit "$failed"
