#!/usr/bin/env bash
# The npm package, installed as a user installs it (npm install -g, into a
# folder of this run's own, never into the machine), against the native
# tool: its `kelvarin` must write the native tool's standard output byte for
# byte, exit with its status, and write nothing on standard error, for the
# usage text, the suite's images (the sample program and DLL, the fuzzer's
# seeds, the inputs kept from fuzzing), those images cut short, a FIFO, a
# directory, a device, a missing file, and standard output on /dev/full.
# Then, in a project that has the package as a dependency, `npx kelvarin`.
# Usage: tests/shell/npm_package.sh PACKAGE_TGZ NATIVE_BUILD
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
package=$(realpath "$1")
build=$(realpath "$2")
native=$build/kelvarin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }
quiet_npm() { npm --offline --no-audit --no-fund --loglevel=error "$@" >"$work/npm.log" 2>&1 ||
  { cat "$work/npm.log"; fail "npm $* failed"; }; }

quiet_npm install -g --prefix "$work/prefix" "$package"
kelvarin=$work/prefix/bin/kelvarin
[ -x "$kelvarin" ] || fail "npm install -g made no kelvarin command"

mkdir -p "$work/images"
cp "$build/sample/hello.exe" "$build/sample/library.dll" "$work/images/"
"$build/tests/kelvarin_make_image" seeds "$work/images/seeds"
for hex in "$root"/fuzz/regressions/*.hex; do
  perl -ne 'chomp; print pack("H*", $_)' "$hex" >"$work/images/$(basename "$hex" .hex)"
done
for image in "$work/images/hello.exe" "$work/images/library.dll"; do
  for length in 1 64 512 1024 1100 4096; do
    head -c "$length" "$image" >"$image.cut-$length"
  done
done
mkfifo "$work/fifo"

cases=0
# Runs both tools with these arguments, standard output to OUT (- for a
# file of the test's), and compares what they did.
same() {
  local out=$1 native_status=0 npm_status=0
  shift
  local native_out=$out npm_out=$out
  [ "$out" != - ] || { native_out=$work/native.out; npm_out=$work/npm.out; }
  : >"$work/native.out"
  : >"$work/npm.out"
  "$native" "$@" >"$native_out" 2>/dev/null || native_status=$?
  timeout 30 "$kelvarin" "$@" >"$npm_out" 2>"$work/npm.err" || npm_status=$?
  cmp -s "$work/native.out" "$work/npm.out" ||
    fail "kelvarin $*: the package writes otherwise than the native tool"
  [ "$native_status" = "$npm_status" ] ||
    fail "kelvarin $*: the package exits with $npm_status, the native tool with $native_status"
  [ ! -s "$work/npm.err" ] ||
    fail "kelvarin $*: the package writes on standard error: $(head -c 300 "$work/npm.err")"
  cases=$((cases + 1))
}

same - # the usage text
same - a b
for image in "$work"/images/* "$work"/images/seeds/*; do
  same - "$image"
done
same - "$work/fifo"
same - "$work/images"
same - /dev/null
same - "$work/missing.exe"
same - ""
same - -h
same /dev/full "$work/images/hello.exe"
same /dev/full
echo "npm package: $cases cases give the native tool's bytes and status"

mkdir "$work/project"
(cd "$work/project" && echo '{"name": "uses-kelvarin", "version": "1.0.0", "private": true}' >package.json &&
  quiet_npm install "$package" &&
  npx --offline kelvarin "$work/images/hello.exe" >"$work/npx.out") ||
  fail "npx kelvarin did not run in a project that depends on the package"
"$native" "$work/images/hello.exe" | cmp -s - "$work/npx.out" || fail "npx kelvarin lists otherwise"
echo "npx kelvarin: runs in a project that depends on the package"
