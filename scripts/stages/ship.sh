#!/usr/bin/env bash
# The shipping build, proved: `cmake --workflow --preset ship` (the optimised, stripped
# MIGRATE.dll in build/ship/dist, its artifact checks, and every Windows suite once against the
# shipped objects and DLL under Wine), then two more shipping builds in other folders that must
# give the same bytes, then the engine comparison of every machine image with the shipped DLL.
# Ends with "N passed, N failed" (the three parts).
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build/ship-stage
rm -rf "$out"
mkdir -p "$out"
passed=0 failed=0
part() {  # name, log, command...
  local name=$1 log=$2 start status=0
  shift 2
  start=$(date +%s)
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "passed   $name ($(( $(date +%s) - start )) s): $(grep -E "tests passed|passed,|^reproducible" "$log" | tail -n 1)"
  else
    failed=$((failed + 1))
    echo "FAILED   $name (exit $status), the end of $log:"
    tail -n 40 "$log" | sed 's/^/    /'
  fi
}
part "shipping build and its suites" "$out/workflow.log" cmake --workflow --preset ship
part "reproducible" "$out/reproducible.log" bash tests/ship/check_reproducible.sh
if [ -f build/ship/dist/MIGRATE.dll ]; then
  part "engine comparison with the shipped DLL" "$out/compare.log" \
    env COMPARE_MODULE_DLL=build/ship/dist/MIGRATE.dll COMPARE_OUT_DIR="$PWD/$out/compare" \
    bash scripts/stages/compare.sh
else
  failed=$((failed + 1))
  echo "FAILED   engine comparison with the shipped DLL: there is no build/ship/dist/MIGRATE.dll"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
