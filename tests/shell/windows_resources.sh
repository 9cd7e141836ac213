#!/usr/bin/env bash
# Reads the manifest and the version resource back out of a built
# kelvarin.exe, with icoutils' wrestool and exiftool, and checks each entry.
# Usage: tests/shell/windows_resources.sh EXE VERSION NATIVE_TOOL
# The version resource must carry VERSION, and describe the program with the
# banner's notice, as the native tool prints it.
set -euo pipefail
exe=$1
version=$2
native=$3
for tool in wrestool exiftool; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool (icoutils, libimage-exiftool-perl)"; exit 77; }
done
fail=0
problem() { echo "$exe: $*"; fail=1; }

manifest=$(wrestool -x --raw --type=24 --name=1 "$exe")
[ -n "$manifest" ] || { echo "$exe: no manifest (resource type 24, id 1)"; exit 1; }
expect_in_manifest() {
  grep -qE "$2" <<<"$manifest" || problem "manifest: no $1"
}
expect_in_manifest "UTF-8 active code page" '<activeCodePage[^>]*>UTF-8</activeCodePage>'
expect_in_manifest "longPathAware" '<longPathAware[^>]*>true</longPathAware>'
expect_in_manifest "asInvoker execution level" '<requestedExecutionLevel level="asInvoker"'
for os in "Windows 7:35138b9a-5d96-4fbd-8e2d-a2440225f93a" \
          "Windows 8:4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38" \
          "Windows 8.1:1f676c76-80e1-4239-95bb-83d0f6d0da78" \
          "Windows 10:8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"; do
  expect_in_manifest "supportedOS for ${os%%:*}" "<supportedOS Id=\"\\{${os#*:}\\}\""
done

# Line 1 of the usage text is "Kelvarin 1.0", two blanks, the notice.
banner=$("$native" | head -n1) || true
notice=${banner#Kelvarin 1.0  }
[ "$notice" != "$banner" ] && [ -n "$notice" ] || problem "the native banner has no notice: $banner"
expect_field() {
  local got
  got=$(exiftool -s3 "-$1" "$exe")
  [ "$got" = "$2" ] || problem "version resource: $1 is '$got', not '$2'"
}
expect_field FileVersion "$version"
expect_field ProductVersion "$version"
expect_field ProductName Kelvarin
expect_field FileDescription "$notice"
expect_field OriginalFileName kelvarin.exe
expect_field InternalName kelvarin
copyright=$(exiftool -s3 -LegalCopyright "$exe")
grep -q 'The Kelvarin developers' <<<"$copyright" || problem "version resource: LegalCopyright is '$copyright'"
[ "$fail" = 0 ] && echo "$exe: manifest and version resource hold every entry"
exit "$fail"
