#!/usr/bin/env bash
# The install tree, the .deb and the Windows ZIP hold what they should, and
# the installed tool runs. Usage: tests/packaging.sh NATIVE_BUILD [WIN32_BUILD]
set -euo pipefail
build=$1
win32=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample=$build/sample/hello.exe
expected=$("$build/kelvarin" "$sample")
[ -n "$expected" ] || { echo "the sample image lists nothing"; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/kelvarin share/man/man1/kelvarin.1; do
  [ -f "$work/prefix/$f" ] || { echo "install: no $f"; exit 1; }
done
[ "$("$work/prefix/bin/kelvarin" "$sample")" = "$expected" ] || { echo "install: wrong output"; exit 1; }
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES LIMITATIONS; do
  grep -q "^\.SH \"*$section" "$work/prefix/share/man/man1/kelvarin.1" ||
    { echo "man page: no $section"; exit 1; }
done
echo "install tree: ok"

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/kelvarin_*.deb)
dpkg-deb -c "$deb" | grep >/dev/null ' ./usr/bin/kelvarin$' || { echo "deb: no /usr/bin/kelvarin"; exit 1; }
dpkg-deb -c "$deb" | grep >/dev/null ' ./usr/share/man/man1/kelvarin.1' || { echo "deb: no man page"; exit 1; }
dpkg-deb -x "$deb" "$work/deb"
# Static: it needs nothing that a fresh machine might lack.
if ldd "$work/deb/usr/bin/kelvarin" >/dev/null 2>&1; then echo "deb: dynamically linked"; exit 1; fi
[ "$("$work/deb/usr/bin/kelvarin" "$sample")" = "$expected" ] || { echo "deb: wrong output"; exit 1; }
echo "deb: ok ($(basename "$deb"))"

if [ -n "$win32" ]; then
  (cd "$win32" && cpack -G ZIP >/dev/null)
  zip=$(ls "$win32"/kelvarin-*.zip)
  listing=$(unzip -l "$zip")
  for f in kelvarin.exe README.md; do
    grep -qE "(^| |/)$f$" <<<"$listing" || { echo "zip: no $f"; printf '%s\n' "$listing"; exit 1; }
  done
  echo "zip: ok ($(basename "$zip"))"
fi
