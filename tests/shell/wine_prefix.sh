#!/bin/sh
# Makes the wine prefix that a build's tests run in, once: wine's own set-up,
# then the long-path setting that Windows users switch on, then a bounded
# wait for this prefix's wine server to finish writing it out.
# Usage: tests/shell/wine_prefix.sh PREFIX
set -eu
prefix=$1
export WINEPREFIX="$prefix" WINEDEBUG=-all
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  timeout 300 wineboot --init >/dev/null 2>&1
fi
timeout 60 wine reg add 'HKLM\System\CurrentControlSet\Control\FileSystem' \
  /v LongPathsEnabled /t REG_DWORD /d 1 /f >/dev/null 2>&1
timeout 120 wineserver -w
touch "$prefix/made"
