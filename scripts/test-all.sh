#!/usr/bin/env bash
# Sets up the machine, builds every preset and runs every test: native, sanitizers, and the
# Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-machine.sh
for preset in native asan windows; do
  echo "==== $preset ===="
  cmake --workflow --preset "$preset"
done
if [ -d scripts/stages ]; then
  for stage in scripts/stages/*.sh; do
    [ -e "$stage" ] || continue
    echo "==== $(basename "$stage" .sh) ===="
    bash "$stage"
  done
fi
# No test may replace what is not its own: the machine's /dev/null is still its character device.
if [ ! -c /dev/null ]; then
  echo "test-all: /dev/null is no longer a character device; a test or tool replaced it" >&2
  exit 1
fi
echo "all stages passed"
