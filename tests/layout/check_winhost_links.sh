#!/usr/bin/env bash
# Which part of the stand-in calls which, read from the symbols of its compiled objects:
#   host/  <-  kernel32/, advapi32/, setupapi/, user32/  <-  machine/
# host/ references no symbol that a DLL folder or machine/ defines; a DLL folder references
# another DLL folder only through a function that DLL exports (an extern "C" function of
# default visibility: WINHOST_API); machine/, the top floor, may call anything. An object's
# folder is the first folder after the last "/src/" in its path.
#   check_winhost_links.sh OBJECT...
set -euo pipefail
[ "$#" -gt 0 ] || { echo "usage: check_winhost_links.sh OBJECT..." >&2; exit 2; }

symbols=$(for object in "$@"; do
  rest=${object##*/src/}
  folder=${rest%%/*}
  case "$folder" in
    host|kernel32|advapi32|setupapi|user32|machine) ;;
    *) echo "FAIL: $object: in no known folder of the stand-in ($folder)" >&2; exit 1 ;;
  esac
  # One line per symbol: folder, object, D(efined)/U(ndefined), visibility, name. Weak
  # definitions (inline functions, templates) belong to whoever includes them and are skipped.
  table=$(readelf -sW "$object") || { echo "FAIL: $object: no symbols to read" >&2; exit 1; }
  awk -v folder="$folder" -v object="$rest" '
    $1 ~ /^[0-9]+:$/ && NF >= 8 && $5 == "GLOBAL" {
      print folder, object, ($7 == "UND" ? "U" : "D"), $6, $8
    }' <<<"$table"
done)
awk '
  $3 == "D" { home[$5] = $1; vis[$5] = $4; next }
  { uses[++n] = $0 }
  END {
    dll["kernel32"] = dll["advapi32"] = dll["setupapi"] = dll["user32"] = 1
    failed = 0
    for (i = 1; i <= n; i++) {
      split(uses[i], f, " ")
      from = f[1]; object = f[2]; name = f[5]
      if (!(name in home)) continue       # the C and C++ runtimes, ICU, libdl
      to = home[name]
      if (to == from || from == "machine") continue
      # An exported function keeps its C name; a mangled one is internal to its DLL.
      exported = vis[name] == "DEFAULT" && name !~ /^_Z/
      if (from == "host") {
        printf "FAIL: host/ calls above itself: %s references %s of %s/\n", object, name, to
        failed = 1
      } else if (to != "host" && !(dll[to] && exported)) {
        printf "FAIL: %s reaches %s/ past its exports: %s\n", object, to, name
        failed = 1
      }
    }
    if (!failed) print "host/ calls nothing above it; the DLL folders meet only through exports and host/"
    exit failed
  }' <<<"$symbols"
