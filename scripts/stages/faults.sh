#!/usr/bin/env bash
# Fault sweeps: every shipped machine image (and the sweep's own, tests/sweep/images) upgraded
# once per allocation, file move, profile write, registry write and NLS, INF and registry read
# failure point, each failing alone and from there on, in the sanitizer build. Prints the runs
# made, faults injected, crashes, hangs, leaks and invariant failures, and ends with
# "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${FAULTS_BUILD_DIR:-build/asan}
if ! { { [ -f "$BUILD/CMakeCache.txt" ] || cmake --preset asan -B "$BUILD"; } &&
        cmake --build "$BUILD" --target fault_sweep; } >"$BUILD.sweep-build.log" 2>&1; then
  tail -n 30 "$BUILD.sweep-build.log"
  echo "the fault sweep does not build"
  echo "0 passed, 1 failed"
  exit 1
fi
start=$(date +%s)
status=0
"$BUILD/tests/sweep/fault_sweep" examples/machines/*/ tests/sweep/images/*/ \
  > "$BUILD/fault-sweep.log" 2>&1 || status=$?
grep -v '^[0-9]* passed, [0-9]* failed$' "$BUILD/fault-sweep.log" || true
echo "fault sweep took $(( $(date +%s) - start )) s (log: $BUILD/fault-sweep.log)"
tail -n 1 "$BUILD/fault-sweep.log"
exit $status
