#!/usr/bin/env bash
# Captures an image folder under Wine as migcapture.exe captures a real machine: a Wine prefix
# is made into the image's machine (each drive of its [Drives] a drive of the prefix, and no
# other; its registry.reg imported; its users as Windows 98 profiles), migcapture.exe runs in
# it under the image's code page, and the archive it writes is copied out. The archive can then
# be rehearsed (`migsim upgrade ARCHIVE`) and held against the image's own rehearsal; it is
# also the way to make archives of test machines kept as image folders.
#
#   scripts/capture-image.sh IMAGE ARCHIVE [MIGCAPTURE_EXE]
#
# MIGCAPTURE_EXE defaults to build/windows/tools/migcapture/migcapture.exe (build it with
# `cmake --preset windows && cmake --build build/windows --target migcapture`). The
# environment may give CAPTURE_TEMPLATE, a prefix made by `wineboot -i` to copy instead of
# making one (each capture takes a copy; the template is not changed), and CAPTURE_ROOM_KIB
# the room migcapture has for its archive (as a file size limit: a full disk rehearsed; the
# prefix's own files are written before it holds), and CAPTURE_BEFORE a shell command run in
# the machine just before the capture (WINEPREFIX and LC_ALL set; for a test to add what a
# registry file cannot hold). migcapture's console
# output goes to standard error. Exit status: migcapture's (0 nothing of the maker's left out,
# 1 some of it left out, 2 no archive), 2 also when the machine cannot be made.
#
# What the machine can be: the image's Windows folder must be C:\WINDOWS in any case (Wine's
# own C:\windows stands beside it, and GetWindowsDirectory names that); drives are fixed disks.
set -euo pipefail

usage() { echo "usage: capture-image.sh IMAGE ARCHIVE [MIGCAPTURE_EXE]" >&2; exit 2; }
[ $# -ge 2 ] && [ $# -le 3 ] || usage
root=$(cd "$(dirname "$0")/.." && pwd)
image=$(cd "$1" 2>/dev/null && pwd) || { echo "capture-image: $1: no such image folder" >&2; exit 2; }
archive=$2
capture=${3:-$root/build/windows/tools/migcapture/migcapture.exe}
[ -f "$image/machine.ini" ] || { echo "capture-image: $1: no machine.ini; not an image folder" >&2; exit 2; }
[ -f "$capture" ] || { echo "capture-image: $capture: no migcapture.exe (build the windows preset)" >&2; exit 2; }
[ ! -e "$archive" ] || [ -f "$archive" ] || { echo "capture-image: $archive: not a file" >&2; exit 2; }

# machine.ini in UTF-8: the code page first (its own text is in that page).
page=$(tr -d '\r' <"$image/machine.ini" | sed -n 's/^[Cc]ode[Pp]age=\([0-9]*\).*/\1/p' | head -n 1)
case "$page" in
  874) locale=th_TH.UTF-8 ;; 932) locale=ja_JP.UTF-8 ;; 936) locale=zh_CN.UTF-8 ;;
  949) locale=ko_KR.UTF-8 ;; 950) locale=zh_TW.UTF-8 ;; 1250) locale=pl_PL.UTF-8 ;;
  1251) locale=ru_RU.UTF-8 ;; 1252) locale=C.UTF-8 ;; 1253) locale=el_GR.UTF-8 ;;
  1254) locale=tr_TR.UTF-8 ;; 1255) locale=he_IL.UTF-8 ;; 1256) locale=ar_SA.UTF-8 ;;
  1257) locale=lt_LT.UTF-8 ;; 1258) locale=vi_VN.UTF-8 ;;
  *) echo "capture-image: $1: code page '${page}' has no Wine locale here" >&2; exit 2 ;;
esac
ini=$(iconv -f "CP$page" -t UTF-8 "$image/machine.ini" | tr -d '\r')

# [Users] and [Drives] of machine.ini.
section() {
  printf '%s\n' "$ini" | awk -v want="$1" '
    /^[ \t]*\[/ { s = tolower($0); gsub(/[ \t\[\]]/, "", s); on = (s == want); next }
    on && !/^[ \t]*;/ && NF { print }'
}
users=$(section users)
drives=$(section drives)
[ -n "$drives" ] || { echo "capture-image: $1: machine.ini has no [Drives]" >&2; exit 2; }

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" WINEARCH=win32
work=$(mktemp -d "${TMPDIR:-/tmp}/capture-image-XXXXXX")
prefix=$work/prefix
cleanup() {
  [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 2' INT TERM HUP

fail() { echo "capture-image: $*" >&2; [ -f "$work/log" ] && sed 's/^/    /' "$work/log" | tail -n 20 >&2; exit 2; }

if [ -n "${CAPTURE_TEMPLATE:-}" ]; then
  [ -f "$CAPTURE_TEMPLATE/system.reg" ] || fail "$CAPTURE_TEMPLATE: no Wine prefix"
  # The template's files are linked, not copied; the registry files, which Wine rewrites, are.
  cp -al "$CAPTURE_TEMPLATE" "$prefix"
  for f in system.reg user.reg userdef.reg; do
    rm -f "$prefix/$f"
    [ -f "$CAPTURE_TEMPLATE/$f" ] && cp "$CAPTURE_TEMPLATE/$f" "$prefix/$f"
  done
else
  WINEPREFIX=$prefix LC_ALL=C.UTF-8 wineboot -i >"$work/log" 2>&1 || true
  WINEPREFIX=$prefix wineserver -w || true
  [ -f "$prefix/system.reg" ] || fail "wineboot could not make a prefix"
fi

# The machine's drives and no other: Wine's Z: (the whole host) and the rest go. Drive C is
# laid over the prefix's drive_c, merging folders of the very same name (Program Files); each
# other drive is a copy of its folder.
find "$prefix/dosdevices" -mindepth 1 -maxdepth 1 -exec rm -f {} +
while IFS='=' read -r letter folder; do
  letter=$(printf '%s' "$letter" | tr -d ' \t' | tr 'A-Z' 'a-z')
  folder=$(printf '%s' "$folder" | sed 's/^[ \t]*//; s/[ \t]*$//')
  case "$letter" in [a-z]) ;; *) fail "$1: [Drives] line '$letter=$folder' names no drive" ;; esac
  source_folder=$image/$folder
  # machine.ini names the folder in the code page; on the host it is UTF-8 (as converted).
  [ -d "$source_folder" ] || fail "$1: drive $letter: folder $folder is missing"
  if [ "$letter" = c ]; then
    cp -a "$source_folder/." "$prefix/drive_c/"
  else
    cp -a "$source_folder" "$prefix/drive_$letter"
  fi
  ln -s "../drive_$letter" "$prefix/dosdevices/$letter:"
done <<<"$drives"
[ -e "$prefix/dosdevices/c:" ] || fail "$1: machine.ini gives no drive C (Wine starts programs from it)"

# Windows 98 keeps its users' profiles under ProfileList by name.
{
  printf 'REGEDIT4\r\n\r\n'
  while IFS= read -r user; do
    [ -n "$user" ] || continue
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ProfileList\\%s]\r\n"ProfileImagePath"="C:\\\\WINDOWS\\\\Profiles\\\\%s"\r\n\r\n' "$user" "$user"
  done <<<"$users"
} | iconv -f UTF-8 -t "CP$page" >"$work/profiles.reg"

windows_path() { echo "Z:$1" | tr / '\\'; }
# regedit reads the files through Z:, which is put back for it and taken away again after.
ln -s / "$prefix/dosdevices/z:"
{
  WINEPREFIX=$prefix LC_ALL=$locale wine regedit /s "$(windows_path "$image/registry.reg")" &&
  WINEPREFIX=$prefix LC_ALL=$locale wine regedit /s "$(windows_path "$work/profiles.reg")" &&
  WINEPREFIX=$prefix wineserver -w
} >"$work/log" 2>&1 || fail "$1: its registry cannot be imported"
rm -f "$prefix/dosdevices/z:"
cp "$capture" "$prefix/drive_c/migcapture.exe"
if [ -n "${CAPTURE_BEFORE:-}" ]; then
  (export WINEPREFIX=$prefix LC_ALL=$locale; eval "$CAPTURE_BEFORE") >"$work/log" 2>&1 ||
    fail "$1: CAPTURE_BEFORE failed"
fi

status=0
(
  cd "$prefix/drive_c"
  if [ -n "${CAPTURE_ROOM_KIB:-}" ]; then
    # A write past the limit then fails as on a full disk instead of ending the process; the
    # prefix's wineserver is started before, without the limit.
    WINEPREFIX=$prefix wineserver -p10
    trap '' XFSZ
    ulimit -f "$CAPTURE_ROOM_KIB"
  fi
  WINEPREFIX=$prefix LC_ALL=$locale wine 'C:\migcapture.exe' 'C:\machine.tar'
) >&2 || status=$?
WINEPREFIX=$prefix wineserver -w || true
if [ -e "$prefix/drive_c/machine.tar.partial" ]; then
  echo "capture-image: migcapture left its unfinished C:\\machine.tar.partial behind" >&2
  status=2
fi
if [ -f "$prefix/drive_c/machine.tar" ]; then
  cp "$prefix/drive_c/machine.tar" "$archive"
elif [ "$status" -ne 2 ]; then
  echo "capture-image: migcapture wrote no archive (status $status)" >&2
  status=2
fi
exit "$status"
