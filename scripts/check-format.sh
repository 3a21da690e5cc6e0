#!/usr/bin/env bash
# Checks C++ files against .clang-format and changes nothing. Prints each file that clang-format
# would change, with the change, and exits 1 when there is one (0 when all are as formatted,
# 2 when clang-format is missing).
#
#   scripts/check-format.sh                 every .h/.cpp under src/ winhost/ tools/ tests/
#   scripts/check-format.sh PATH...         those files, or the .h/.cpp under those folders
#   scripts/check-format.sh --since REF     only the lines changed since REF (git clang-format)
#
# To format a file: clang-format -i FILE. Generated files and build trees are never checked.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=${CLANG_FORMAT:-clang-format}
if ! command -v "$format" >/dev/null; then
  echo "check-format: $format not found (scripts/setup-machine.sh installs it)" >&2
  exit 2
fi

if [ "${1:-}" = "--since" ]; then
  [ $# -eq 2 ] || { echo "usage: $0 --since REF" >&2; exit 2; }
  out=$(git clang-format --binary "$(command -v "$format")" --diff "$2" -- src winhost tools tests) || true
  case "$out" in
    ""|"no modified files to format"|"clang-format did not modify any files") exit 0 ;;
  esac
  printf '%s\n' "$out"
  exit 1
fi

paths=("$@")
[ ${#paths[@]} -gt 0 ] || paths=(src winhost tools tests)
mapfile -t files < <(git ls-files -- "${paths[@]}" | grep -E '\.(h|cpp)$' || true)
bad=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! diff_out=$("$format" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" -); then
    printf '%s\n' "$diff_out"
    bad=$((bad + 1))
  fi
done
if [ "$bad" -gt 0 ]; then
  echo "check-format: $bad of ${#files[@]} files are not formatted as .clang-format says" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted as .clang-format says"
