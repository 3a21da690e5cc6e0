#!/usr/bin/env bash
# Engine comparison: every shipped machine image rehearsed twice, on the stand-in
# (build/native's MIGRATE.so) and under Wine (build/windows' MIGRATE.dll loaded by
# setuphost.exe), with `migsim compare`. Any difference that is not on migsim's short list of
# known differences fails the image. Then the demonstration that the comparison catches a
# deliberately broken stand-in (tests/wine_engine), which must run here, not skip; that the
# shipped images cover every ANSI code page of the era; and the personality probe
# (scripts/probe-personalities.sh): the stand-in's NT personality answers as Wine in each page.
# Ends with "N passed, N failed" (images, and each of the three checks as one more).
#   COMPARE_MODULE_DLL=PATH   rehearse that MIGRATE.dll under Wine instead of build/windows' own
#                             (scripts/stages/ship.sh: the shipped one); reports then go to
#                             COMPARE_OUT_DIR (default: <native build>/compare)
set -euo pipefail
cd "$(dirname "$0")/../.."
NATIVE=${COMPARE_NATIVE_BUILD_DIR:-build/native}
WINDOWS=${COMPARE_WINDOWS_BUILD_DIR:-build/windows}
log=$NATIVE.compare-build.log
if ! { { [ -f "$NATIVE/CMakeCache.txt" ] || cmake --preset native -B "$NATIVE"; } &&
       { [ -f "$WINDOWS/CMakeCache.txt" ] || cmake --preset windows -B "$WINDOWS"; } &&
       cmake --build "$WINDOWS" --target MIGRATE setuphost personality_probe &&
       cmake "$NATIVE" -DMIGSIM_WINDOWS_BUILD_DIR="$(cd "$WINDOWS" && pwd)" &&
       cmake --build "$NATIVE" --target MIGRATE migsim wine_engine_tests personality_probe; } >"$log" 2>&1; then
  tail -n 30 "$log"
  echo "the engine comparison does not build"
  echo "0 passed, 1 failed"
  exit 1
fi
migsim=$NATIVE/tools/migsim/migsim
dll=${COMPARE_MODULE_DLL:-$WINDOWS/MIGRATE.dll}
[ -f "$dll" ] || { echo "no module $dll"; echo "0 passed, 1 failed"; exit 1; }
echo "Wine engine module: $dll"
host=$WINDOWS/tools/setuphost/setuphost.exe
out=${COMPARE_OUT_DIR:-$NATIVE/compare}
rm -rf "$out"
mkdir -p "$out"
start=$(date +%s)
passed=0 failed=0
for image in examples/machines/*/; do
  name=$(basename "$image")
  status=0
  "$migsim" compare "$image" --module "$NATIVE/MIGRATE.so" --module-dll "$dll" \
      --setuphost "$host" >"$out/$name.txt" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "agree    $name: $(tail -n 1 "$out/$name.txt")"
  else
    failed=$((failed + 1))
    echo "DIFFER   $name (exit $status):"
    sed 's/^/    /' "$out/$name.txt"
  fi
done
# The comparison must be able to fail: a stand-in MoveFileA that replaces is caught.
status=0
MIGSIM_REQUIRE_WINE=1 "$NATIVE/tests/wine_engine/wine_engine_tests" >"$out/wine_engine_tests.txt" 2>&1 || status=$?
if [ "$status" -eq 0 ] && ! grep -q '^\[  SKIPPED \]' "$out/wine_engine_tests.txt"; then
  passed=$((passed + 1))
  echo "caught   a deliberately broken stand-in: $(grep '^\[  PASSED  \]' "$out/wine_engine_tests.txt")"
else
  failed=$((failed + 1))
  echo "FAILED   the demonstration that the comparison catches a broken stand-in:"
  sed 's/^/    /' "$out/wine_engine_tests.txt"
fi
# Every ANSI code page of the era has a shipped image.
missing=""
for cp in 874 932 936 949 950 1250 1251 1252 1253 1254 1255 1256 1257 1258; do
  grep -qE "^CodePage=$cp[[:space:]]*$" examples/machines/*/machine.ini || missing="$missing $cp"
done
if [ -z "$missing" ]; then
  passed=$((passed + 1))
  echo "covered  all fourteen ANSI code pages have a shipped image"
else
  failed=$((failed + 1))
  echo "MISSING  no shipped image in code page$missing"
fi
# The stand-in's NT personality against Wine, character by character, in every page.
status=0
PROBE_NATIVE_BUILD_DIR=$NATIVE PROBE_WINDOWS_BUILD_DIR=$WINDOWS \
  bash scripts/probe-personalities.sh "$out/probes" >"$out/probes.txt" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
  passed=$((passed + 1))
  echo "agree    the personality probe in 14 code pages ($(cat "$out"/probes/wine-*.txt | wc -l) lines)"
else
  failed=$((failed + 1))
  echo "DIFFER   the personality probe:"
  sed 's/^/    /' "$out/probes.txt"
fi
echo "engine comparison took $(( $(date +%s) - start )) s (reports: $out)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
