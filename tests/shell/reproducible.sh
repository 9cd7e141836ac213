#!/usr/bin/env bash
# Two releases of the last commit, from clean clones in two folders of
# different names and depths, must be byte for byte the same, and so must
# the static binaries of their default builds.
# Usage: tests/shell/reproducible.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first=$work/one/kelvarin
second=$work/two/deeper/kelvarin-elsewhere
# The release, and the static binary of the default build beside it.
for dir in "$first" "$second"; do
  git clone -q "$root" "$dir"
  (cd "$dir" && bash tools/release.sh >/dev/null &&
    cmake --preset release >/dev/null && cmake --build --preset release --target kelvarin >/dev/null &&
    sha256sum build/kelvarin >>dist/SHA256SUMS)
done
if ! diff "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS"; then
  echo "two builds of $(git -C "$root" rev-parse --short HEAD) differ"
  exit 1
fi
echo "reproducible: two clean builds give the same artefacts"
cat "$first/dist/SHA256SUMS"
