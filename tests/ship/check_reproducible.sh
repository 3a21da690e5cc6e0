#!/usr/bin/env bash
# Builds the shipping DLL twice from the same sources, each time from a copy of the source tree
# at another path and into another build folder (one inside its source tree, one outside), at
# different times and with different SOURCE_DATE_EPOCH, and checks that dist/ comes out the
# same bytes. A difference means a time stamp or a path of the build machine went into a file.
#   check_reproducible.sh [SOURCE_DIR]     (default: this checkout)
# Copies the files git knows (tracked, and new ones not ignored), so uncommitted work counts.
set -euo pipefail
source_dir=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/migrate-repro.XXXXXX")
trap '[ -n "${KEEP_REPRO_WORK:-}" ] || rm -rf "$work"' EXIT

copy_sources() {  # destination
  mkdir -p "$1"
  if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
       xargs -0 -r cp --parents -t "$1" 2>/dev/null) || true
    # Files git lists but the work tree has deleted are simply absent from the copy.
  else
    (cd "$source_dir" && tar --exclude=./build --exclude=./out -cf - .) | tar -C "$1" -xf -
  fi
}

build() {  # source, build folder, SOURCE_DATE_EPOCH
  local log=$work/$(basename "$2").log
  if ! { SOURCE_DATE_EPOCH=$3 cmake --preset ship -S "$1" -B "$2" -DMIGRATE_BUILD_TESTS=OFF &&
         SOURCE_DATE_EPOCH=$3 cmake --build "$2" --target dist; } >"$log" 2>&1; then
    tail -n 30 "$log"
    echo "FAIL: the shipping build in $2 does not build"
    exit 1
  fi
}

a_src=$work/a/migrate
b_src=$work/second-tree/elsewhere/migrate-copy
copy_sources "$a_src"
copy_sources "$b_src"
build "$a_src" "$a_src/build/ship" 1
sleep 1  # a time stamp taken from the clock would differ
build "$b_src" "$work/out-b" 1700000000

a=$a_src/build/ship/dist b=$work/out-b/dist
failed=0
for name in MIGRATE.dll MIGRATE.dll.debug README.txt SHA256SUMS; do
  if [ ! -f "$a/$name" ] || [ ! -f "$b/$name" ]; then
    echo "FAIL: dist/$name missing"
    failed=1
  elif ! cmp -s "$a/$name" "$b/$name"; then
    echo "FAIL: dist/$name differs between the two builds:"
    cmp -l "$a/$name" "$b/$name" | head -n 10 | sed 's/^/    /'
    failed=1
  fi
done
extra=$(diff <(cd "$a" && ls) <(cd "$b" && ls) || true)
[ -z "$extra" ] || { echo "FAIL: dist/ holds other files: $extra"; failed=1; }
# Neither carries a path of the build machine.
for name in MIGRATE.dll MIGRATE.dll.debug; do
  if grep -qaF -e "$work" "$a/$name" "$b/$name"; then
    echo "FAIL: dist/$name names a build path"
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "reproducible: two builds in two folders gave the same dist/ ($(cut -c1-16 "$a/SHA256SUMS" | head -n 1)... MIGRATE.dll)"
exit "$failed"
