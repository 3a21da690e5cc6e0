#!/usr/bin/env bash
# Fleet throughput: COUNT images (the shipped images named again and again, each rehearsed
# anew) through `migsim upgrade IMAGE... -j J` for each J, on one engine. Prints, for each J, the
# wall time, images per minute, the speed-up over -j 1 and its share of the ideal (J times), and
# the load average before the run (other work on the machine lowers the figures).
#   bench/fleet/fleet_throughput.sh ENGINE COUNT J... [-- MIGSIM-OPTION...]
#   MIGSIM=PATH   the migsim binary (default: the main job's, build/main)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
engine=$1 count=$2
shift 2
jobs=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do jobs+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
migsim=${MIGSIM:-$root/build/main/tools/migsim/migsim}
shipped=()
for i in "$root"/examples/machines/*/; do shipped+=("${i%/}"); done
images=()
for ((n = 0; n < count; ++n)); do images+=("${shipped[n % ${#shipped[@]}]}"); done
printf '%-6s %8s %10s %12s %9s %8s  %s\n' engine -j seconds images/min speed-up ideal "load before"
base=
for j in "${jobs[@]}"; do
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  start=$(date +%s.%N)
  "$migsim" upgrade --engine "$engine" -j "$j" "$@" -- "${images[@]}" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  seconds=$(echo "$end - $start" | bc -l)
  rate=$(echo "$count * 60 / $seconds" | bc -l)
  [ -z "$base" ] && base=$rate
  speedup=$(echo "$rate / $base" | bc -l)
  share=$(echo "100 * $speedup / $j" | bc -l)
  printf '%-6s %8s %10.2f %12.0f %9.2f %7.0f%%  %s\n' "$engine" "$j" "$seconds" "$rate" "$speedup" "$share" "$load"
done
