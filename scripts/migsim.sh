#!/usr/bin/env bash
# The main job: builds the module and the rehearsal tool optimised (the `main` preset:
# RelWithDebInfo with assertions kept, in build/main, apart from the suites' debug build in
# build/native), then rehearses an upgrade.
# With no arguments it rehearses the built-in Japanese machine; any arguments go to migsim
# (for example: upgrade examples/machines/us-1252 --out /tmp/after).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The build runs in the source tree; migsim itself runs in the caller's folder, so that
# relative image paths and --out, --junit and --html files mean what they say there.
if ! (cd "$root" && { bash scripts/setup-machine.sh && cmake --preset main &&
                      cmake --build --preset main; }) >"$log" 2>&1; then
  cat "$log" >&2
  echo "migsim.sh: set-up or build failed (output above)" >&2
  exit 2
fi
if [ $# -eq 0 ]; then set -- upgrade; fi
exec "$root/build/main/tools/migsim/migsim" "$@"
