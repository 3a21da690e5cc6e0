#!/usr/bin/env bash
# The capture program end to end: scripts/capture-image.sh makes a Wine prefix into a Windows
# 98-style machine from a shipped image (its drives, its registry, its users as 9x profiles)
# and runs migcapture.exe in it, and migsim's report of the archive must equal its report of
# the image the machine was made from. One machine more has a product path longer than ustar
# holds, which the capture must keep.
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
  WINEPREFIX=$work/template wineserver -k >/dev/null 2>&1 || true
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

# A machine of the maker's with a product path of more than 300 bytes in the archive (UTF-8):
# 259 bytes in code page 1253 (the most MAX_PATH leaves), two folders of 100 and 108 Greek
# letters, past what ustar's name fields hold. Its capture must rehearse with that file present.
long=$work/images/long-product-path-1253
mkdir -p "$work/images"
cp -a examples/machines/el-1253 "$long"
greek=$(printf '\316\261%.0s' $(seq 100))
deep="$long/drives/C/Program Files/Meridovant/Λογιστικά/$greek/$greek$(printf '\316\262%.0s' $(seq 8))"
mkdir -p "$deep"
cp "$long/drives/C/WINDOWS/SYSTEM/MV_1253.TBL" "$deep/MV_1253.TBL"
IMAGES="$IMAGES long-product-path-1253:1253"

passed=0 failed=0
for entry in $IMAGES; do
  name=${entry%%:*}
  image=examples/machines/$name
  [ -d "$image" ] || image=$work/images/$name
  status=0
  CAPTURE_TEMPLATE=$work/template scripts/capture-image.sh "$image" "$out/$name.tar" "$capture" \
      >"$out/$name.capture.txt" 2>&1 || status=$?
  # Wine's registry is an NT one: its performance-counter key Perflib\009 answers no query.
  # migcapture notes it (not the maker's) and exits 0; anything of the maker's left out is 1.
  report_image=$out/$name.image.json report_capture=$out/$name.capture.json
  if [ "$status" -eq 0 ]; then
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
  if [ "$status" -eq 0 ] && [ "$name" = long-product-path-1253 ] &&
     ! grep -qF "$greek" "$report_capture"; then
    echo "the rehearsal of the capture does not hold the file of the long product path" >>"$out/$name.diff.txt"
    status=1
  fi
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "same     $name: the capture rehearses as the image ($(grep -c . "$out/$name.capture.txt") lines of capture output, verdict $(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["verdict"])' "$report_capture"))"
  else
    failed=$((failed + 1))
    echo "DIFFER   $name (status $status):"
    sed 's/^/    /' "$out/$name.capture.txt" | tail -n 40
    [ -f "$out/$name.diff.txt" ] && sed 's/^/    /' "$out/$name.diff.txt" | head -n 80
  fi
done
# A registry key whose name holds a line break and a forged header of the maker's folder key,
# and a value of the maker's whose name holds one: both left out of registry.reg and named,
# so the rehearsal has the machine's folder values and warns of each (status 1: the value is
# the maker's).
inject='wine reg add "$(printf "HKLM\\\\SOFTWARE\\\\Odd\\\\x]\\r\\n[HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Meridovant\\\\COMMON\\\\SETUP\\\\FOLDER")" /v WindowsSystem /d "C:\\WINDOWS\\FONTS" /f && wine reg add "HKLM\\SOFTWARE\\Meridovant\\COMMON" /v "$(printf "a\\r\\nb")" /d x /f && wineserver -w'
status=0
CAPTURE_TEMPLATE=$work/template CAPTURE_BEFORE=$inject scripts/capture-image.sh examples/machines/us-1252 \
    "$out/injected.tar" "$capture" >"$out/injected.capture.txt" 2>&1 || status=$?
if [ "$status" -eq 1 ] &&
   SOURCE_DATE_EPOCH=0 "$migsim" upgrade "$out/injected.tar" --json >"$out/injected.json" 2>>"$out/injected.capture.txt" &&
   python3 - "$out/us-1252.capture.json" "$out/injected.json" >>"$out/injected.capture.txt" <<'EOF'
import json, sys
whole, injected = (json.load(open(p)) for p in sys.argv[1:3])
ids = [w["id"] for w in injected["warningDetails"]]
ok = injected["folderKey"] == whole["folderKey"] and ids.count("capture-incomplete") == 2
print("folder key as the machine's and two capture-incomplete warnings:", ok, ids)
sys.exit(0 if ok else 1)
EOF
then
  passed=$((passed + 1))
  echo "same     injected key names: left out and warned of, the folder values the machine's"
else
  failed=$((failed + 1))
  echo "DIFFER   injected key names (status $status):"
  sed 's/^/    /' "$out/injected.capture.txt" | tail -n 20
fi

# Two folders of the maker's files named Großkunden and GROSSKUNDEN, and two users (keys under
# ProfileList) Großkunde and GROSSKUNDE, in code page 1252: the file system and the registry
# hold each pair as two names (ß is no SS to them), so the archive must hold all four.
sharp=$work/images/sharp-s-1252
cp -a examples/machines/us-1252 "$sharp"
for folder in Großkunden GROSSKUNDEN; do
  mkdir -p "$sharp/drives/C/$folder"
  cp "$sharp/drives/C/WINDOWS/SYSTEM/MV_1252.TBL" "$sharp/drives/C/$folder/"
done
python3 -c 'import sys; p = sys.argv[1]; ini = open(p, "rb").read()
open(p, "wb").write(ini.replace(b"Alice\r\nBob", "Großkunde\r\nGROSSKUNDE".encode("cp1252")))' \
    "$sharp/machine.ini"
status=0
CAPTURE_TEMPLATE=$work/template scripts/capture-image.sh "$sharp" "$out/sharp-s.tar" "$capture" \
    >"$out/sharp-s.capture.txt" 2>&1 || status=$?
: >"$out/sharp-s.list.txt"
: >"$out/sharp-s.ini"
if [ "$status" -eq 0 ]; then
  tar -tf "$out/sharp-s.tar" >"$out/sharp-s.list.txt" || status=$?
  { tar -xOf "$out/sharp-s.tar" machine.ini | iconv -f CP1252 -t UTF-8 | tr -d '\r' >"$out/sharp-s.ini"; } ||
    status=$?
fi
if [ "$status" -eq 0 ] &&
   grep -qxF drives/C/Großkunden/MV_1252.TBL "$out/sharp-s.list.txt" &&
   grep -qxF drives/C/GROSSKUNDEN/MV_1252.TBL "$out/sharp-s.list.txt" &&
   grep -qxF Großkunde "$out/sharp-s.ini" && grep -qxF GROSSKUNDE "$out/sharp-s.ini"; then
  passed=$((passed + 1))
  echo "same     Großkunden and GROSSKUNDEN: both folders and both users in the archive"
else
  failed=$((failed + 1))
  echo "DIFFER   Großkunden and GROSSKUNDEN (status $status): the archive holds"
  grep -ih gro "$out/sharp-s.list.txt" "$out/sharp-s.ini" | sed 's/^/    /' || true
  sed 's/^/    /' "$out/sharp-s.capture.txt" | tail -n 20
fi

# A disk with room for 200 KiB of the archive: no archive (nor its temporary) is left, status
# 2, and migcapture says how much room the archive needs.
status=0
CAPTURE_TEMPLATE=$work/template CAPTURE_ROOM_KIB=200 scripts/capture-image.sh examples/machines/us-1252 \
    "$out/full-disk.tar" "$capture" >"$out/full-disk.capture.txt" 2>&1 || status=$?
if [ "$status" -eq 2 ] && [ ! -e "$out/full-disk.tar" ] &&
   grep -q 'cannot write the archive C:.machine.tar (error [0-9]*.*: the archive needs about [0-9]* KiB of room' "$out/full-disk.capture.txt" &&
   ! grep -q 'left its unfinished' "$out/full-disk.capture.txt"; then
  passed=$((passed + 1))
  echo "same     full disk: no archive left, the room it needs said"
else
  failed=$((failed + 1))
  echo "DIFFER   full disk (status $status):"
  sed 's/^/    /' "$out/full-disk.capture.txt" | tail -n 20
fi

echo "capture stage took $(( $(date +%s) - start )) s (archives and reports: $out)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
