#!/usr/bin/env bash
# Fuzzing to saturation: every libFuzzer target (or the ones named) runs from its checked-in
# corpus until its coverage has not grown for --idle seconds (or --max seconds have passed),
# several targets at a time. Each input runs under a short time limit (--timeout), so an input
# whose cost is far from linear shows as a timeout; inputs slower than --slow seconds are
# reported too. Afterwards each corpus is merged with what the run found and minimised back
# into fuzz/corpus/<target>/ (--max-len bounds new inputs; libFuzzer's default otherwise: the
# largest seed or 4096 bytes), and every crash, timeout and slow
# input is kept in fuzz/regressions/<target>/, which CI replays with the corpus
# (scripts/stages/fuzz.sh). Not part of CI.
#
#   scripts/fuzz-saturate.sh [--idle S] [--max S] [--jobs N] [--timeout S] [--slow S]
#                            [--max-len N] [--no-merge] [TARGET...]
#
# Prints one line per target: runs, coverage at the start and at the end, how long it took,
# why it stopped, corpus size before and after, and the inputs kept as regressions.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${FUZZ_BUILD_DIR:-build/fuzz}
idle=300 max=3600 jobs=4 timeout=2 slow=1 maxlen=0 merge=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --idle) idle=$2; shift 2 ;;
    --max) max=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --slow) slow=$2; shift 2 ;;
    --max-len) maxlen=$2; shift 2 ;;
    --no-merge) merge=0; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for c in fuzz/corpus/*/; do targets+=("$(basename "$c")"); done
fi
cmake --preset fuzz -B "$BUILD" >/dev/null
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
cmake --build "$BUILD" -j "$jobs" --target "${build_targets[@]}" >"$BUILD.saturate-build.log" 2>&1 ||
  { tail -n 30 "$BUILD.saturate-build.log"; exit 1; }

lenopt=""
[ "$maxlen" -gt 0 ] && lenopt="-max_len=$maxlen"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The largest coverage figure libFuzzer has printed so far ("cov: N"), 0 before the first.
coverage() { grep -oE 'cov: [0-9]+' "$1" 2>/dev/null | tail -n 1 | grep -oE '[0-9]+' || echo 0; }

# One target until saturation; writes its summary to $work/$1.summary.
saturate() {
  local target=$1 bin=$BUILD/fuzz/fuzz_$1 log=$work/$1.log
  mkdir -p "$work/$target.new" "$work/$target.artifacts"
  local start=$SECONDS
  TMPDIR="$work" "$bin" -timeout="$timeout" -report_slow_units="$slow" -rss_limit_mb=2048 \
    $lenopt -print_final_stats=1 -artifact_prefix="$work/$target.artifacts/" \
    "$work/$target.new" "fuzz/corpus/$target" >"$log" 2>&1 &
  local pid=$! last=-1 grown=$SECONDS why=""
  local first=""
  while kill -0 "$pid" 2>/dev/null; do
    sleep 5
    local now
    now=$(coverage "$log")
    if grep -q 'INITED' "$log" && [ -z "$first" ]; then first=$now; fi
    if [ "$now" -gt "$last" ]; then last=$now; grown=$SECONDS; fi
    if [ $((SECONDS - grown)) -ge "$idle" ]; then why="no new coverage for ${idle} s"; break; fi
    if [ $((SECONDS - start)) -ge "$max" ]; then why="time limit ${max} s"; break; fi
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -INT "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  else
    wait "$pid" 2>/dev/null || true
    why=${why:-"stopped by itself (a finding)"}
  fi
  local runs
  runs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  local kept=0
  for a in "$work/$target.artifacts"/*; do
    [ -f "$a" ] || continue
    mkdir -p "fuzz/regressions/$target"
    cp "$a" "fuzz/regressions/$target/"
    kept=$((kept + 1))
  done
  echo "$target: $runs runs, coverage ${first:-?} -> $(coverage "$log") in $((SECONDS - start)) s ($why); $kept inputs kept as regressions" \
    >"$work/$target.summary"
  if [ "$kept" -gt 0 ]; then
    grep -E 'ERROR|SUMMARY|check failed|runtime error|Slowest unit|timeout' "$log" | head -n 10 \
      >>"$work/$target.summary" || true
  fi
}

running=0
for t in "${targets[@]}"; do
  saturate "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true

for t in "${targets[@]}"; do
  before=$(find "fuzz/corpus/$t" -type f | wc -l)
  if [ "$merge" -eq 1 ]; then
    # The union of the old corpus and the new inputs, minimised to the inputs that each add
    # coverage, replaces the checked-in corpus.
    mkdir -p "$work/$t.merged"
    if TMPDIR="$work" "$BUILD/fuzz/fuzz_$t" -merge=1 -timeout="$timeout" -rss_limit_mb=2048 \
         $lenopt "$work/$t.merged" "fuzz/corpus/$t" "$work/$t.new" >"$work/$t.merge.log" 2>&1 &&
       [ -n "$(ls -A "$work/$t.merged")" ]; then
      rm -rf "fuzz/corpus/$t"
      mkdir -p "fuzz/corpus/$t"
      cp "$work/$t.merged"/* "fuzz/corpus/$t/"
    else
      echo "$t: the merge failed; the corpus stays as it was"
      tail -n 3 "$work/$t.merge.log" | sed 's/^/    /'
    fi
  fi
  after=$(find "fuzz/corpus/$t" -type f | wc -l)
  size=$(du -sk "fuzz/corpus/$t" | cut -f1)
  echo "$(head -n 1 "$work/$t.summary"); corpus $before -> $after inputs (${size} KiB)"
  tail -n +2 "$work/$t.summary" | sed 's/^/    /'
done
