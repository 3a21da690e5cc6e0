#!/usr/bin/env bash
# The capture program end to end: a Wine prefix is made into a Windows 98-style machine from a
# shipped image (its drive C laid over the prefix's, its registry imported, its users as 9x
# profiles), migcapture.exe runs in it and writes machine.tar, and migsim's report of that
# archive must equal its report of the image the machine was made from.
# Ends with "N passed, N failed" (one per image).
set -euo pipefail
cd "$(dirname "$0")/../.."
NATIVE=${CAPTURE_NATIVE_BUILD_DIR:-build/native}
WINDOWS=${CAPTURE_WINDOWS_BUILD_DIR:-build/windows}
IMAGES=${CAPTURE_IMAGES:-"us-1252:1252 default-932:932 expand-sz-1252:1252"}
log=$NATIVE.capture-build.log
if ! { { [ -f "$NATIVE/CMakeCache.txt" ] || cmake --preset native -B "$NATIVE"; } &&
       { [ -f "$WINDOWS/CMakeCache.txt" ] || cmake --preset windows -B "$WINDOWS"; } &&
       cmake --build "$WINDOWS" --target migcapture &&
       cmake --build "$NATIVE" --target MIGRATE migsim; } >"$log" 2>&1; then
  tail -n 30 "$log"
  echo "the capture stage does not build"
  echo "0 passed, 1 failed"
  exit 1
fi
migsim=$(pwd)/$NATIVE/tools/migsim/migsim
capture=$(pwd)/$WINDOWS/tools/migcapture/migcapture.exe
out=$(pwd)/$NATIVE/capture
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/migcapture-stage-XXXXXX")
cleanup() {
  for p in "$work"/prefix-*; do
    [ -d "$p" ] && WINEPREFIX=$p wineserver -k >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" WINEARCH=win32
start=$(date +%s)

# One prefix made by wineboot, copied (its files linked, not copied) for each machine.
WINEPREFIX=$work/template LC_ALL=C.UTF-8 wineboot -i >"$out/wineboot.log" 2>&1 || true
WINEPREFIX=$work/template wineserver -w || true
if [ ! -f "$work/template/system.reg" ]; then
  sed 's/^/    /' "$out/wineboot.log"
  echo "wineboot could not make a prefix"
  echo "0 passed, 1 failed"
  exit 1
fi

# Lays the image's drive over the prefix's drive_c, merging folders of the very same name
# (Program Files). The image's WINDOWS stands beside Wine's own windows, which Wine needs
# as it is to start a program; migcapture takes the machine's Windows folder as its registry
# spells it (C:\WINDOWS) and the disk resolves that name to the image's folder.
merge_drive() { cp -a "$1/." "$2/"; }

windows_path() { echo "Z:$1" | tr / '\\'; }

passed=0 failed=0
for entry in $IMAGES; do
  name=${entry%%:*} page=${entry##*:}
  case "$page" in
    932) locale=ja_JP.UTF-8 ;; 936) locale=zh_CN.UTF-8 ;; 949) locale=ko_KR.UTF-8 ;;
    950) locale=zh_TW.UTF-8 ;; *) locale=C.UTF-8 ;;
  esac
  image=examples/machines/$name
  prefix=$work/prefix-$name
  cp -al "$work/template" "$prefix"
  for f in system.reg user.reg userdef.reg; do rm -f "$prefix/$f"; cp "$work/template/$f" "$prefix/$f"; done
  merge_drive "$image/drives/C" "$prefix/drive_c"
  # Windows 98 keeps its users' profiles under ProfileList by name.
  profiles=$work/profiles-$name.reg
  printf 'REGEDIT4\r\n\r\n' >"$profiles"
  in_users=0
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    case "$line" in
      \[Users\]*|\[users\]*) in_users=1; continue ;;
      \[*) in_users=0; continue ;;
      ''|\;*) continue ;;
    esac
    if [ $in_users = 1 ]; then
      printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ProfileList\\%s]\r\n"ProfileImagePath"="C:\\\\WINDOWS\\\\Profiles\\\\%s"\r\n\r\n' "$line" "$line" >>"$profiles"
    fi
  done < <(iconv -f "CP$page" -t UTF-8 "$image/machine.ini")
  iconv -f UTF-8 -t "CP$page" "$profiles" >"$profiles.ansi"
  status=0
  {
    WINEPREFIX=$prefix LC_ALL=$locale wine regedit /s "$(windows_path "$(pwd)/$image/registry.reg")" &&
    WINEPREFIX=$prefix LC_ALL=$locale wine regedit /s "$(windows_path "$profiles.ansi")" &&
    WINEPREFIX=$prefix wineserver -w &&
    # A machine has its own drives only: Wine's Z: (the whole host) and any other goes.
    find "$prefix/dosdevices" -mindepth 1 -maxdepth 1 ! -name 'c:' -exec rm -f {} + &&
    cp "$capture" "$prefix/drive_c/migcapture.exe"
  } >"$out/$name.capture.txt" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    (cd "$prefix/drive_c" && WINEPREFIX=$prefix LC_ALL=$locale wine 'C:\migcapture.exe' 'C:\machine.tar') \
        >>"$out/$name.capture.txt" 2>&1 || status=$?
    WINEPREFIX=$prefix wineserver -w || true
    # Wine's registry is an NT one: its performance-counter key Perflib\009 answers no query.
    # migcapture notes it (not the maker's) and exits 0; anything of the maker's left out is 1.
  fi
  report_image=$out/$name.image.json report_capture=$out/$name.capture.json
  if [ "$status" -eq 0 ]; then
    cp "$prefix/drive_c/machine.tar" "$out/$name.tar"
    SOURCE_DATE_EPOCH=0 "$migsim" upgrade "$image" --json >"$report_image" 2>>"$out/$name.capture.txt" || true
    SOURCE_DATE_EPOCH=0 "$migsim" upgrade "$out/$name.tar" --json >"$report_capture" 2>>"$out/$name.capture.txt" || true
    tar -xOf "$out/$name.tar" registry.reg >"$out/$name.registry.reg"
    python3 - "$report_image" "$report_capture" "$image/registry.reg" "$out/$name.registry.reg" \
        >"$out/$name.diff.txt" <<'EOF' || status=$?
import difflib, json, sys
a, b = (json.load(open(p)) for p in sys.argv[1:3])
for r in (a, b):
    r.pop("image")
x, y = (json.dumps(r, indent=1, ensure_ascii=False).splitlines() for r in (a, b))
diff = list(difflib.unified_diff(x, y, "report of the image", "report of its capture", lineterm=""))
# The maker's keys come out of the capture's export value for value as the image has them:
# key names aside in letter case (Wine keeps its own "Software"), values in the order the
# registry enumerates them (Wine's sorts them by name; Windows 9x's keeps them as added), and
# hex data wrapped within 80 columns as regedit wraps it (the shipped files are not wrapped).
def blocks(path, wraps):
    keys, key, held = {}, None, None
    for line in open(path, "rb").read().split(b"\r\n"):
        wrapped = held is not None or line.endswith(b"\\")
        if wrapped and len(line) > 80:
            wraps.append(line)
        if held is not None:
            line = held + line.lstrip(b" ")
            held = None
        if line.endswith(b"\\"):
            held = line[:-1]
            continue
        if line.startswith(b"["):
            key = line.lower()
            keys[key] = []
        elif line and key is not None:
            keys[key].append(line)
    return keys
wraps = []
image, capture = blocks(sys.argv[3], []), blocks(sys.argv[4], wraps)
for key, lines in image.items():
    if b"meridovant" in key and sorted(capture.get(key) or []) != sorted(lines):
        diff.append("registry.reg: %r: the image has %r, the capture %r" % (key, lines, capture.get(key)))
for line in wraps:
    diff.append("registry.reg: a wrapped line longer than 80 columns: %r" % line)
if b"\r\n" not in open(sys.argv[4], "rb").read()[:12]:
    diff.append("registry.reg: lines do not end in CRLF")
print("\n".join(diff))
sys.exit(1 if diff else 0)
EOF
  fi
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "same     $name: the capture rehearses as the image ($(grep -c . "$out/$name.capture.txt") lines of capture output, verdict $(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["verdict"])' "$report_capture"))"
  else
    failed=$((failed + 1))
    echo "DIFFER   $name (status $status):"
    sed 's/^/    /' "$out/$name.capture.txt" | tail -n 40
    [ -f "$out/$name.diff.txt" ] && sed 's/^/    /' "$out/$name.diff.txt" | head -n 80
  fi
  rm -rf "$prefix"
done
echo "capture stage took $(( $(date +%s) - start )) s (archives and reports: $out)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
