#!/usr/bin/env bash
# Runs the personality probe (tools/probes/personality_probe.cpp) under Wine and against the
# stand-in's NT personality in every ANSI code page of the era, and shows where they differ.
# Needs both builds: cmake --workflow --preset native; cmake --build --preset windows
# (PROBE_NATIVE_BUILD_DIR and PROBE_WINDOWS_BUILD_DIR name others).
#   scripts/probe-personalities.sh [OUTPUT_FOLDER]      exit 0 when every page agrees
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/native/probes}
mkdir -p "$out"
native_build=${PROBE_NATIVE_BUILD_DIR:-$root/build/native}
windows_build=${PROBE_WINDOWS_BUILD_DIR:-$root/build/windows}
native=$native_build/tools/probes/personality_probe
windows=$windows_build/tools/probes/personality_probe.exe
prefix=$(cd "$windows_build" && pwd)/probe-wineprefix
pages="874 932 936 949 950 1250 1251 1252 1253 1254 1255 1256 1257 1258"
for cp in $pages; do
  bash "$root/scripts/wine-run.sh" "$prefix" "$cp" "$windows" all 2>/dev/null | tr -d '\r' >"$out/wine-$cp.txt" &
done
wait
status=0
for cp in $pages; do
  "$native" all "$cp" >"$out/native-$cp.txt"
  if diff -q "$out/wine-$cp.txt" "$out/native-$cp.txt" >/dev/null; then
    echo "probe: code page $cp: the stand-in's NT personality answers as Wine ($(wc -l <"$out/wine-$cp.txt") lines)"
  else
    echo "probe: code page $cp: $(diff "$out/wine-$cp.txt" "$out/native-$cp.txt" | grep -c '^[<>]') lines differ (diff $out/wine-$cp.txt $out/native-$cp.txt)"
    status=1
  fi
done
exit $status
