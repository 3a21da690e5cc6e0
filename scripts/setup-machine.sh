#!/usr/bin/env bash
# Installs what building and testing needs on a Debian 12 machine: the native toolchain
# and test libraries, MinGW-w64 for the 32-bit Windows build, Wine to run it, and the
# East Asian locales that give a Wine process its ANSI code page; libarchive for the machine
# archives migsim reads, nlohmann-json and nettle for its JSON and SHA-256, CLI11 for its
# command line, and Chromium to check migsim's HTML page in a real browser.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev googletest libgmock-dev
          libbenchmark-dev libicu-dev pkg-config locales binutils
          g++-mingw-w64-i686 mingw-w64-tools wine wine32:i386 wine64 python3
          libarchive-dev chromium munge slurmctld slurmd slurm-client)
# Libraries migsim is built on: nlohmann-json for its JSON, nettle for SHA-256, CLI11 for its
# command line.
packages+=(nlohmann-json3-dev nettle-dev libcli11-dev)
# Fonts for the scripts of the images' names (Thai, Hebrew, Arabic, CJK, ...), so that the
# HTML page shows them in the browser the page is checked in.
packages+=(fonts-noto-core fonts-noto-cjk)
# The compressors the archive tests make compressed machine archives with.
packages+=(gzip xz-utils bzip2 zstd)
# clang-format for scripts/check-format.sh.
packages+=(clang-format)
# strace, whose fault injection kills a run at an exact system call in the interruption tests.
packages+=(strace)
for p in "${packages[@]}"; do have "$p" || need+=("$p"); done

if [ ${#need[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${need[@]}"
fi

# Locales whose code pages Wine maps to the ANSI code pages of the era: 874 (th_TH), 932, 936,
# 949, 950, 1250 (pl_PL), 1251 (ru_RU), 1253 (el_GR), 1254 (tr_TR), 1255 (he_IL), 1256 (ar_SA),
# 1257 (lt_LT) and 1258 (vi_VN); 1252 is C.UTF-8's. scripts/wine-run.sh and migsim's Wine engine
# choose them; scripts/probe-personalities.sh shows that Wine reports each page.
for loc in th_TH ja_JP zh_CN ko_KR zh_TW pl_PL ru_RU el_GR tr_TR he_IL ar_SA lt_LT vi_VN; do
  if ! locale -a 2>/dev/null | grep -qi "^${loc}\.utf-\?8$"; then
    $SUDO localedef -i "$loc" -f UTF-8 "$loc.UTF-8"
  fi
done
echo "setup-machine: all dependencies present"
