#!/usr/bin/env bash
# A Windows build, linked statically, imports only the modules that every
# Windows has: KERNEL32.dll and msvcrt.dll, as the native tool lists them.
# Usage: tests/shell/system_modules_only.sh NATIVE_TOOL EXE
set -euo pipefail
listed=$("$1" "$2" | sort -f | tr '\n' ' ')
if [ "$listed" != "KERNEL32.dll msvcrt.dll " ]; then
  echo "$2 imports: $listed"
  exit 1
fi
