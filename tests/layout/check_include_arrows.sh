#!/usr/bin/env bash
# Every arrow between the module's folders runs one way:
#   platform  <-  text  <-  report  <-  migration  <-  entry
# A folder includes only itself and the folders to its left; the host programs in tools/ see
# the module only through src/platform (the interface types), never its other folders.
# The rehearsal tool's floors likewise:
#   base  <-  report  <-  image  <-  setup  <-  run  <-  main.cpp
# And the stand-in's (winhost/src):
#   host  <-  dlls (what the DLL folders share)  <-  kernel32, advapi32, setupapi, user32
#         <-  machine
# where a DLL folder includes no other DLL folder's headers (it calls the others only through
# their exports, declared in winhost/include).
#   check_include_arrows.sh SOURCE_DIR
set -euo pipefail
root=$1
failed=0

# The src/ folders a file in the given place may include from.
allowed() {
  case "$1" in
    src/platform) echo "platform" ;;
    src/text) echo "platform text" ;;
    src/report) echo "platform text report" ;;
    src/migration) echo "platform text report migration" ;;
    src/entry) echo "platform text report migration entry" ;;
    tools) echo "platform" ;;
  esac
}

check_tree() {  # place (src/text, ..., tools)
  local place=$1 ok file line target
  ok=" $(allowed "$place") "
  while IFS= read -r -d '' file; do
    while IFS= read -r line; do
      # #include "folder/name.h" of one of the module's folders
      target=$(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"/]+)\/.*/\1/p' <<<"$line")
      if grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*\.\./' <<<"$line"; then
        echo "FAIL: ${file#"$root"/}: reaches outside its folder: $line" >&2
        failed=1
        continue
      fi
      case "$target" in
        platform|text|report|migration|entry)
          if [[ "$ok" != *" $target "* ]]; then
            echo "FAIL: ${file#"$root"/} includes src/$target: $line" >&2
            failed=1
          fi
          ;;
      esac
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file" || true)
  done < <(find "$root/$place" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name '*.rc' \) -print0)
}

for place in src/platform src/text src/report src/migration src/entry tools; do
  [ -d "$root/$place" ] && check_tree "$place"
done

# migsim's floors, included as "migsim/<floor>/name.h".
migsim_floors=(base report image setup run)
migsim_allowed() {  # floor: itself and the floors below it
  local f out=""
  for f in "${migsim_floors[@]}"; do
    out+="$f "
    [ "$f" = "$1" ] && break
  done
  echo "$out"
}
for floor in "${migsim_floors[@]}"; do
  dir=$root/tools/migsim/$floor
  [ -d "$dir" ] || continue
  ok=" $(migsim_allowed "$floor")"
  while IFS= read -r -d '' file; do
    while IFS= read -r line; do
      target=$(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"migsim\/([^"/]+)\/.*/\1/p' <<<"$line")
      if [ -z "$target" ]; then
        # A migsim header named without its floor would dodge the check.
        name=$(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"/]+\.h)".*/\1/p' <<<"$line")
        if [ -n "$name" ] && compgen -G "$root/tools/migsim/*/$name" >/dev/null; then
          echo "FAIL: ${file#"$root"/}: names a migsim header without its floor: $line" >&2
          failed=1
        fi
        continue
      fi
      if [[ "$ok" != *" $target "* ]]; then
        echo "FAIL: ${file#"$root"/} (floor $floor) includes the floor above, $target: $line" >&2
        failed=1
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file" || true)
  done < <(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done

# The stand-in's folders, included as "<folder>/name.h" from winhost/src.
winhost_dlls="kernel32 advapi32 setupapi user32"
winhost_allowed() {  # folder: the folders of winhost/src it may include from
  case "$1" in
    host) echo "host" ;;
    dlls) echo "host dlls" ;;
    machine) echo "host dlls $winhost_dlls machine" ;;
    *) echo "host dlls $1" ;;
  esac
}
for folder in host dlls $winhost_dlls machine; do
  dir=$root/winhost/src/$folder
  [ -d "$dir" ] || continue
  ok=" $(winhost_allowed "$folder") "
  while IFS= read -r -d '' file; do
    while IFS= read -r line; do
      target=$(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"/]+)\/.*/\1/p' <<<"$line")
      case " host dlls $winhost_dlls machine " in
        *" $target "*)
          if [[ "$ok" != *" $target "* ]]; then
            echo "FAIL: ${file#"$root"/} (winhost $folder) includes $target/: $line" >&2
            failed=1
          fi
          ;;
      esac
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file" || true)
  done < <(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done
# A folder of the stand-in not named above would go unchecked.
for dir in "$root"/winhost/src/*/; do
  [ -d "$dir" ] || continue
  name=$(basename "$dir")
  if [[ " host dlls $winhost_dlls machine " != *" $name "* ]]; then
    echo "FAIL: winhost/src/$name is a folder the layout check does not know" >&2
    failed=1
  fi
done

[ "$failed" = 0 ] && echo "every include between the module's folders runs one way"
exit "$failed"
