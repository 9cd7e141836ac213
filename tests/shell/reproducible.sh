#!/usr/bin/env bash
# Two releases of the last commit, from clean clones in two folders of
# different names and depths, must be byte for byte the same, and so must
# the static binaries of their default builds. The two are made side by
# side, each with half of JOBS; a failing one's output is shown.
# The first clone's folder has a blank and a letter that is not ASCII in
# its name, as a user's may: every build of the release must take such a
# path, and so must the Windows unit tests, which are handed folders of the
# source under wine, so they run there too, after its release.
# Usage: [JOBS=N] tests/shell/reproducible.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first="$work/one dir/café/kelvarin"
second=$work/two/deeper/kelvarin-elsewhere
jobs=$(((${JOBS:-$(nproc)} + 1) / 2))
# The release, and the static binary of the default build beside it.
one_release() {
  git clone -q "$root" "$1" &&
    cd "$1" && JOBS=$jobs bash tools/release.sh &&
    cmake --preset release && cmake --build --preset release --target kelvarin -j "$jobs" &&
    sha256sum build/kelvarin >>dist/SHA256SUMS &&
    if [ "$1" = "$first" ]; then
      cmake --preset win32 -DKELVARIN_WERROR=ON &&
        cmake --build --preset win32 --target kelvarin_unit_tests -j "$jobs" &&
        ctest --preset win32 --label-regex unit -j "$jobs"
    fi
}
pids=()
for dir in "$first" "$second"; do
  one_release "$dir" >"$work/$(basename "$dir").log" 2>&1 &
  pids+=("$!")
done
for i in 0 1; do
  dir=$([ "$i" = 0 ] && echo "$first" || echo "$second")
  if ! wait "${pids[$i]}"; then
    tail -60 "$work/$(basename "$dir").log"
    echo "the release in $dir failed"
    exit 1
  fi
done
if ! diff "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS"; then
  echo "two builds of $(git -C "$root" rev-parse --short HEAD) differ"
  exit 1
fi
echo "reproducible: two clean builds give the same artefacts"
echo "the Windows unit tests in $first: $(grep -E '^[0-9]+% tests passed' "$work/kelvarin.log")"
cat "$first/dist/SHA256SUMS"
