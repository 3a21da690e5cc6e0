#!/usr/bin/env bash
# The benchmarks in one command: builds the release preset (benchmarks on) and the Windows build
# of the module with its benchmark driver, runs the micro benchmarks, the registry of a whole
# Windows 98 machine (import and export through the stand-in, a plain floor, regedit under Wine,
# the whole rehearsal of that machine), then the whole-run table (native engine, POSIX floor,
# MIGRATE.dll under Wine) with its targets. Takes ten minutes and more; not part of CI. Arguments
# go to scale_run (e.g. --max 100000, --doubling, --wine-max 1000).
#
# Environment: BENCH_BUILD (default build/release), BENCH_WINDOWS_BUILD (default
# build/bench-windows), BENCH_WINE_PREFIX (default <windows build>/bench-wineprefix),
# BENCH_REGEDIT_PREFIX (default <windows build>/bench-regedit-prefix), BENCH_NO_WINE=1 to leave
# Wine out, BENCH_NO_MICRO=1 to skip the micro benchmarks, BENCH_NO_REGISTRY=1 to skip the
# registry of a whole machine, BENCH_NO_REHEARSAL=1 to skip migsim at real sizes
# (bench/rehearsal/rehearsal_scale.cpp).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build/release}
winbuild=${BENCH_WINDOWS_BUILD:-$root/build/bench-windows}
prefix=${BENCH_WINE_PREFIX:-$winbuild/bench-wineprefix}
regedit_prefix=${BENCH_REGEDIT_PREFIX:-$winbuild/bench-regedit-prefix}

echo "== machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p' | head -1)," \
     "$(free -g | awk '/^Mem:/ {print $2 " GiB"}'), $(uname -sr), $(date -u '+%Y-%m-%d %H:%M UTC')"

cmake --preset release -B "$build" >/dev/null
cmake --build "$build" >/dev/null

wine_args=()
if [ "${BENCH_NO_WINE:-0}" != 1 ] && command -v wine >/dev/null; then
  cmake --preset windows -B "$winbuild" -DCMAKE_BUILD_TYPE=Release -DMIGRATE_BUILD_TESTS=OFF \
        -DMIGRATE_BUILD_BENCH=ON >/dev/null
  cmake --build "$winbuild" --target MIGRATE upgrade_driver >/dev/null
  # Wine sees the host's root as Z:.
  wine_module="Z:$(echo "$winbuild/MIGRATE.dll" | tr / '\\')"
  wine_args=(--wine-driver "$winbuild/bench/upgrade_driver.exe" --wine-module "$wine_module"
             --wine-run "$root/scripts/wine-run.sh" --wine-prefix "$prefix")
fi

if [ "${BENCH_NO_MICRO:-0}" != 1 ]; then
  for program in "$build"/bench/*_bench; do
    echo
    echo "== $(basename "$program")"
    "$program" --benchmark_min_time=0.2 2>/dev/null | sed -n '/^---/,$p' | sed 1d
  done
fi

registry_status=0
if [ "${BENCH_NO_REGISTRY:-0}" != 1 ]; then
  registry_wine=()
  if [ ${#wine_args[@]} -gt 0 ]; then
    registry_wine=(--wine-run "$root/scripts/wine-run.sh" --wine-prefix "$regedit_prefix")
  fi
  echo
  echo "== registry of a whole machine"
  "$build/bench/registry_run" "${registry_wine[@]}" --migsim "$build/tools/migsim/migsim" \
    --image "$root/examples/machines/us-1252" || registry_status=$?
fi

echo
echo "== whole run"
status=0
"$build/bench/scale_run" "${wine_args[@]}" "$@" || status=$?
[ "$status" = 0 ] && status=$registry_status

if [ "${BENCH_NO_REHEARSAL:-0}" != 1 ]; then
  echo
  echo "== migsim upgrade at real sizes (200,000 files; 100,000 keys under one key)"
  "$build/bench/rehearsal_scale" || status=$?
fi
exit "$status"
