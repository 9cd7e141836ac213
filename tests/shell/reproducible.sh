#!/usr/bin/env bash
# Two releases of the last commit, from clean clones in two folders of
# different names and depths, must be byte for byte the same, and so must
# the static binaries of their default builds. The two are made side by
# side, each with half of JOBS. A failing one's output is shown, and its
# clone and its log are kept, with the folder's name, for a look; the rest
# is removed.
# The first clone's folder has a blank and a letter that is not ASCII in
# its name, as a user's may: every build of the release must take such a
# path, and so must the Windows unit tests, which are handed folders of the
# source under wine, so they run there too, beside the releases (they wait
# on wine more than they use the cores).
# Usage: [JOBS=N] tests/shell/reproducible.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
keep=()
# Removes what the run made but what failed: each kept path, and the
# folders that lead to it, stay.
clean_up() {
  local path
  if [ "${#keep[@]}" = 0 ]; then
    rm -rf "$work"
    return
  fi
  for path in "$work"/* "$work"/*/* "$work"/*/*/*; do
    [ -e "$path" ] || continue
    local wanted=0 kept
    for kept in "${keep[@]}"; do
      [[ $kept == "$path" || $kept == "$path"/* ]] && wanted=1
    done
    [ "$wanted" = 1 ] || rm -rf "$path"
  done
  echo "kept for a look: ${keep[*]}"
}
trap clean_up EXIT
first="$work/one dir/café/kelvarin"
second=$work/two/deeper/kelvarin-elsewhere
folders=("$first" "$second" "$first")
jobs=$(((${JOBS:-$(nproc)} + 1) / 2))
git clone -q "$root" "$first"
git clone -q "$root" "$second"
# The release, and the static binary of the default build beside it.
one_release() {
  cd "$1" && JOBS=$jobs bash tools/release.sh &&
    cmake --preset release && cmake --build --preset release --target kelvarin -j "$jobs" &&
    sha256sum build/kelvarin >>dist/SHA256SUMS
}
windows_unit_tests() {
  cd "$first" && cmake --preset win32 -DKELVARIN_WERROR=ON &&
    cmake --build --preset win32 --target kelvarin_unit_tests -j "$jobs" &&
    ctest --preset win32 -j "$jobs"
}
names=("the release in $first" "the release in $second" "the Windows unit tests in $first")
logs=("$work/first.log" "$work/second.log" "$work/windows.log")
one_release "$first" >"${logs[0]}" 2>&1 &
pids=("$!")
one_release "$second" >"${logs[1]}" 2>&1 &
pids+=("$!")
windows_unit_tests >"${logs[2]}" 2>&1 &
pids+=("$!")
failed=0
for i in 0 1 2; do
  if ! wait "${pids[$i]}"; then
    tail -60 "${logs[$i]}"
    echo "${names[$i]} failed; its whole log: ${logs[$i]}"
    keep+=("${folders[$i]}" "${logs[$i]}")
    failed=1
  fi
done
[ "$failed" = 0 ] || exit 1
if ! diff "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS"; then
  echo "two builds of $(git -C "$root" rev-parse --short HEAD) differ"
  keep+=("$first" "$second")
  exit 1
fi
echo "reproducible: two clean builds give the same artefacts"
cat "$first/dist/SHA256SUMS"
echo "${names[2]}: $(grep -E '^[0-9]+% tests passed' "${logs[2]}")"
