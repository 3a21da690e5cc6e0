#!/usr/bin/env bash
# The behaviour suites and the fault sweep again with the stand-in's caching off
# (WINHOST_CACHING=0: every call reads the disk). The same results with caching on (the presets)
# and off show that nothing the stand-in keeps between calls goes stale.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${CACHING_OFF_BUILD_DIR:-build/native}
[ -f "$BUILD/CMakeCache.txt" ] || cmake --preset native -B "$BUILD" >/dev/null
cmake --build "$BUILD" >"$BUILD.caching-off-build.log" 2>&1 || { tail -n 30 "$BUILD.caching-off-build.log"; exit 1; }
export WINHOST_CACHING=0
start=$(date +%s)
ctest --test-dir "$BUILD" -j "$(nproc)" --output-on-failure -Q ||
  { echo "a suite fails with caching off"; exit 1; }
echo "suites with caching off: passed in $(( $(date +%s) - start )) s"
start=$(date +%s)
status=0
"$BUILD/tests/sweep/fault_sweep" examples/machines/*/ > "$BUILD/fault-sweep-caching-off.log" 2>&1 || status=$?
echo "fault sweep with caching off took $(( $(date +%s) - start )) s: $(tail -n 1 "$BUILD/fault-sweep-caching-off.log")"
exit $status
