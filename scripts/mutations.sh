#!/usr/bin/env bash
# The mutation check: are the fault sweep and the suites strong enough to notice a realistic
# fault in the module? Each mutation of tests/mutations/list (one small fault: a failed
# allocation ignored, a handle not closed, a block a byte short, ...) is put into a scratch
# copy of the repository (never the work tree), which is built in the sanitizer preset; then
# the fault sweep runs over every image (the shipped ones and the sweep's own): first over
# us-1252 alone, and when that passes over the others, several at a time. When the sweep let
# the mutation through (or with --all, always) the whole suite runs as well. A mutation is
# caught when either fails. Prints one line per mutation and a score; exits 0 only when every
# mutation that is not marked equivalent is caught. Not part of CI: it builds and sweeps once
# per mutation (seconds for most, a few minutes for one the sweep lets through).
#
#   scripts/mutations.sh [--all] [--keep] [--reuse DIR] [--jobs N] [--list FILE] [NAME...]
#
# --reuse DIR takes the scratch copy a former run left with --keep (built, and checked without
# a mutation) instead of making a new one.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
list=$repo/tests/mutations/list
jobs=8 all=0 keep=0 reuse=""
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --all) all=1; shift ;;
    --keep) keep=1; shift ;;
    --reuse) reuse=$2; keep=1; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --list) list=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) names+=("$1"); shift ;;
  esac
done

if [ -n "$reuse" ]; then
  scratch=$(cd "$reuse" && pwd)
else
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/mutations-XXXXXX")
fi
if [ "$keep" -eq 0 ]; then trap 'rm -rf "$scratch"' EXIT; fi
src=$scratch/src
logs=$scratch/logs
mkdir -p "$src" "$logs"
if [ -z "$reuse" ]; then
  # The committed state of the repository: what is checked is what others get.
  if [ -n "$(git status --porcelain -- src tests scripts winhost tools)" ]; then
    echo "note: the work tree has changes that are not committed; the check uses HEAD"
  fi
  git archive HEAD | tar -x -C "$src"
else
  # A run that was stopped may have left its mutation in place.
  find "$src/src" -name '*.original' | while read -r o; do mv "$o" "${o%.original}"; touch "${o%.original}"; done
fi

# Applies (or, with --restore, undoes) one mutation of the list in the scratch copy.
mutate() {
  python3 - "$list" "$src" "$@" <<'PY'
import sys, os
listfile, root, action, name = sys.argv[1:5]
muts, cur = {}, None
for line in open(listfile, encoding="latin-1").read().split("\n"):
    if line.startswith("@@ "):
        _, n, f = line.split(None, 2)
        cur = muts[n] = {"file": f.strip(), "old": [], "new": [], "why": [], "eq": []}
    elif cur is None or not line:
        continue
    elif line.startswith("-"):
        cur["old"].append(line[1:])
    elif line.startswith("+"):
        cur["new"].append(line[1:])
    elif line.startswith("# "):
        cur["why"].append(line[2:])
    elif line.startswith("= "):
        cur["eq"].append(line[2:])
if action == "names":
    print("\n".join(muts))
    sys.exit(0)
m = muts[name]
if action == "describe":
    print(" ".join(m["why"]))
    sys.exit(0)
if action == "equivalent":
    print(" ".join(m["eq"]))
    sys.exit(0)
path = os.path.join(root, m["file"])
if action == "restore":
    os.replace(path + ".original", path)
    os.utime(path, None)  # newer than the mutant's objects, so the next build takes it again
    sys.exit(0)
text = open(path, encoding="latin-1").read()
lines = text.split("\n")
old = m["old"]
at = [i for i in range(len(lines) - len(old) + 1) if lines[i:i + len(old)] == old]
if len(at) != 1:
    print("the lines to change occur %d times in %s" % (len(at), m["file"]))
    sys.exit(3)
os.replace(path, path + ".original")
lines[at[0]:at[0] + len(old)] = m["new"]
open(path, "w", encoding="latin-1").write("\n".join(lines))
PY
}

build=$src/build/asan
images=()
for i in examples/machines/us-1252 examples/machines/default-932 examples/machines/expand-sz-1252 \
         examples/machines/no-products-1252 examples/machines/no-folderkey-932 \
         examples/machines/system32-holds-1252 examples/machines/*/ tests/sweep/images/*/; do
  i=${i%/}
  case " ${images[*]-} " in *" $src/$i "*) ;; *) images+=("$src/$i") ;; esac
done

# The sweep: the first image alone, then the others $jobs at a time, each in its own log.
# 0 when every image passed.
sweep_one() {
  timeout 900 "$build/tests/sweep/fault_sweep" --run-seconds 20 "$2" >"$1.$(basename "$2")" 2>&1 ||
    { echo "failed on $(basename "$2")" >>"$1"; return 1; }
}
export -f sweep_one
sweep() {
  local log=$1
  : >"$log"
  export build
  sweep_one "$log" "${images[0]}" || return 1
  printf '%s\n' "${images[@]:1}" | xargs -P "$jobs" -I{} bash -c 'sweep_one "$0" "$1"' "$log" {} || true
  [ ! -s "$log" ]
}

suites() {
  cmake --build "$build" -j "$jobs" >"$1.build" 2>&1 || { echo "the suites do not build" >"$1"; return 1; }
  ctest --test-dir "$build" -j "$jobs" --timeout 300 >"$1" 2>&1
}

echo "building the scratch copy in $build"
if [ -z "$reuse" ]; then
  (cd "$src" && cmake --preset asan >"$logs/configure.log" 2>&1) || { tail "$logs/configure.log"; exit 1; }
  if ! cmake --build "$build" -j "$jobs" >"$logs/build.log" 2>&1; then
    tail -n 30 "$logs/build.log"; exit 1
  fi
  # Without a mutation everything must pass, or nothing below means anything.
  if ! sweep "$logs/original.sweep.log"; then
    echo "the fault sweep fails without a mutation:"; cat "$logs/original.sweep.log"; exit 1
  fi
  if ! suites "$logs/original.suites.log"; then
    echo "the suites fail without a mutation:"; grep -E 'Failed|\*\*\*' "$logs/original.suites.log" | head; exit 1
  fi
fi

if [ ${#names[@]} -eq 0 ]; then mapfile -t names < <(mutate names x); fi
total=0 caught=0 bySweep=0 equivalent=0 missed=0 unapplied=0
table=$scratch/table
printf '%-52s %-8s %-8s %s\n' "mutation" "sweep" "suites" "result" >"$table"
for name in "${names[@]}"; do
  start=$SECONDS
  eq=$(mutate equivalent "$name")
  if ! why=$(mutate apply "$name"); then
    printf '%-52s %-8s %-8s %s\n' "$name" "-" "-" "NOT APPLIED: $why" | tee -a "$table"
    unapplied=$((unapplied + 1))
    continue
  fi
  total=$((total + 1))
  s="passed" u="not run" result=""
  if ! cmake --build "$build" -j "$jobs" --target MIGRATE fault_sweep >"$logs/$name.build.log" 2>&1; then
    s="-" u="-" result="DOES NOT BUILD (see $logs/$name.build.log)"
  else
    if ! sweep "$logs/$name.sweep.log"; then s="CAUGHT"; fi
    if [ "$s" != "CAUGHT" ] || [ "$all" -eq 1 ]; then
      if suites "$logs/$name.suites.log"; then u="passed"; else u="CAUGHT"; fi
    fi
  fi
  mutate restore "$name"
  if [ -z "$result" ]; then
    if [ "$s" = "CAUGHT" ] || [ "$u" = "CAUGHT" ]; then
      caught=$((caught + 1)); result="caught"
      [ "$s" = "CAUGHT" ] && bySweep=$((bySweep + 1))
      [ -n "$eq" ] && result="caught (though marked equivalent)"
    elif [ -n "$eq" ]; then
      equivalent=$((equivalent + 1)); result="equivalent: $eq"
    else
      missed=$((missed + 1)); result="NOT CAUGHT: $(mutate describe "$name")"
    fi
  else
    missed=$((missed + 1))
  fi
  printf '%-52s %-8s %-8s %s (%d s)\n' "$name" "$s" "$u" "$result" $((SECONDS - start)) | tee -a "$table"
done
# The last build must be of the original again for a later run of the kept copy.
cmake --build "$build" -j "$jobs" --target MIGRATE >/dev/null 2>&1 || true
counted=$((total - equivalent))
echo
echo "score: $caught of $counted mutations caught ($bySweep by the fault sweep alone);" \
     "$equivalent equivalent, $missed not caught, $unapplied not applied"
echo "table: $table (kept with --keep; logs in $logs)"
[ "$missed" -eq 0 ] && [ "$unapplied" -eq 0 ]
