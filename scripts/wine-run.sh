#!/usr/bin/env bash
# Runs a Windows program of the build under Wine in the build's own prefix, with the ANSI code
# page chosen through the Wine process's locale.
#   wine-run.sh PREFIX CODEPAGE PROGRAM [ARGS...]
set -euo pipefail
prefix=$1 codepage=$2
shift 2

case "$codepage" in
  874) locale=th_TH.UTF-8 ;;
  932) locale=ja_JP.UTF-8 ;;
  936) locale=zh_CN.UTF-8 ;;
  949) locale=ko_KR.UTF-8 ;;
  950) locale=zh_TW.UTF-8 ;;
  1250) locale=pl_PL.UTF-8 ;;
  1251) locale=ru_RU.UTF-8 ;;
  1252) locale=C.UTF-8 ;;
  1253) locale=el_GR.UTF-8 ;;
  1254) locale=tr_TR.UTF-8 ;;
  1255) locale=he_IL.UTF-8 ;;
  1256) locale=ar_SA.UTF-8 ;;
  1257) locale=lt_LT.UTF-8 ;;
  1258) locale=vi_VN.UTF-8 ;;
  *) echo "wine-run: no locale known for code page $codepage" >&2; exit 2 ;;
esac

# No debugger on a crash: a crashing test ends at once instead of waiting for ctest's timeout.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# A new prefix is made once; concurrent tests wait for it.
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    LC_ALL=C.UTF-8 wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
) 9>"$prefix.lock"

# Wine takes the ANSI code page from the locale of each Wine process, also when the prefix's
# wineserver was started under another locale. The page asked for is passed on so that a test
# can tell a missing locale (Wine then falls back to 1252) from a page it does not need.
export LC_ALL=$locale MIGRATE_WINE_CODEPAGE=$codepage
exec wine "$@"
