#!/usr/bin/env bash
# Fuzz corpus replay and bounded fuzzing: each libFuzzer target (preset fuzz: clang, ASan and
# UBSan) first runs every input of its checked-in corpus (fuzz/corpus/<target>/, kept by
# scripts/fuzz-saturate.sh) and of its regressions (fuzz/regressions/<target>/) once, each
# under a per-input time limit (FUZZ_INPUT_SECONDS, default 10), then fuzzes from the corpus
# for FUZZ_SECONDS (default 20). New inputs go to a scratch corpus, never into the checked-in
# one. Prints each target's replayed inputs, runs and crashes and ends with "N passed, N failed"
# (targets).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${FUZZ_BUILD_DIR:-build/fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-20}
INPUT_SECONDS=${FUZZ_INPUT_SECONDS:-10}
targets=$(for c in fuzz/corpus/*/; do echo "fuzz_$(basename "$c")"; done)
if ! { cmake --preset fuzz -B "$BUILD" && cmake --build "$BUILD" --target $targets; } \
    >"$BUILD.build.log" 2>&1; then
  tail -n 30 "$BUILD.build.log"
  echo "the fuzz targets do not build"
  echo "0 passed, 1 failed"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  mkdir -p "$work/$target" "$work/artifacts-$target" "$work/replay-$target"
  status=0
  replay=("$corpus")
  [ -d "fuzz/regressions/$target" ] && replay+=("fuzz/regressions/$target")
  TMPDIR="$work" "$BUILD/fuzz/fuzz_$target" -runs=0 -timeout="$INPUT_SECONDS" -rss_limit_mb=2048 \
    -artifact_prefix="$work/artifacts-$target/" "$work/replay-$target" "${replay[@]}" \
    >"$work/$target.replay.log" 2>&1 || status=$?
  replayed=$(find "${replay[@]}" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    TMPDIR="$work" "$BUILD/fuzz/fuzz_$target" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 \
      -timeout="$INPUT_SECONDS" -artifact_prefix="$work/artifacts-$target/" "$work/$target" \
      "$corpus" >"$work/$target.log" 2>&1 || status=$?
  else
    cp "$work/$target.replay.log" "$work/$target.log"
  fi
  runs=$(grep -oE '^Done [0-9]+ runs' "$work/$target.log" | grep -oE '[0-9]+' || echo 0)
  crashes=$(find "$work/artifacts-$target" -type f | wc -l)
  echo "fuzz_$target: $replayed inputs replayed, $runs runs, $crashes crashes"
  if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    failed=$((failed + 1))
    mkdir -p "$BUILD/crashes"
    cp "$work/artifacts-$target/"* "$BUILD/crashes/" 2>/dev/null || true
    grep -E 'ERROR|check failed|SUMMARY|runtime error|timeout' "$work/$target.log" | head -20 || true
    echo "  inputs kept in $BUILD/crashes/"
  else
    passed=$((passed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
