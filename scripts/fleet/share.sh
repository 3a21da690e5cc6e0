#!/usr/bin/env bash
# One share of a fleet, for a batch cluster's array job or a CI matrix's job: rehearses share K
# of N of the named images and writes its JSON to SHARES/share-K.json, for `migsim tally`.
#   scripts/fleet/share.sh K/N SHARES IMAGE... [-- MIGSIM-OPTION...]
# MIGSIM names the migsim binary (default: the main job's build, build/main). Every node or job
# must name the same images in the same order. The exit status is 0 when the share's JSON was
# written (the images' outcomes are the tally's to judge), else migsim's.
set -uo pipefail
if [ $# -lt 3 ]; then
  echo "usage: share.sh K/N SHARES IMAGE... [-- MIGSIM-OPTION...]" >&2
  exit 2
fi
share=$1 shares=$2
shift 2
images=() options=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; options=("$@"); break; fi
  images+=("$1"); shift
done
root=$(cd "$(dirname "$0")/../.." && pwd)
migsim=${MIGSIM:-$root/build/main/tools/migsim/migsim}
k=${share%%/*}
mkdir -p "$shares"
out=$shares/share-$k.json
"$migsim" upgrade "${options[@]}" --shard "$share" --json -- "${images[@]}" >"$out.part"
status=$?
if [ "$status" -le 1 ] || { [ "$status" -eq 2 ] && grep -q '"schema": "migsim-fleet/1"' "$out.part"; }; then
  mv "$out.part" "$out"
  exit 0
fi
rm -f "$out.part"
exit "$status"
