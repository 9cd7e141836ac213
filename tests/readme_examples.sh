#!/usr/bin/env bash
# Runs every console example of the README, as a reader would type it, and
# checks that each command writes what the README shows after it, so that
# the README cannot drift from the tool.
#
# A console block is a fenced block marked `console`; each line that starts
# with "$ " is a command, and the lines up to the next command or the end of
# the block are its standard output. The commands of one block run in one
# shell, in a folder that holds the images the examples name: build/sample
# as the build makes it, and a small tree in images/ (a program, a DLL, a
# program in a folder whose name has blanks, and a truncated program), with
# `nodes`, the machine list of the --sshloginfile example, naming only this
# machine.
# Usage: tests/readme_examples.sh README TOOL SAMPLE_DIR
set -euo pipefail
readme=$1
tool=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
sample=$3
for need in parallel; do
  command -v "$need" >/dev/null || { echo "skipped: no $need (Debian's package $need)"; exit 77; }
done
# Sorted as a reader with a plain UTF-8 locale sees it.
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/build" "$work/images/lib" "$work/images/Program Files" \
  "$work/images/broken"
ln -s "$tool" "$work/bin/kelvarin"
cp -r "$sample" "$work/build/sample"
cp "$sample/hello.exe" "$work/images/hello.exe"
cp "$sample/library.dll" "$work/images/lib/library.dll"
cp "$sample/hello.exe" "$work/images/Program Files/hello copy.exe"
head -c 1024 "$sample/hello.exe" >"$work/images/broken/half.exe"
echo : >"$work/nodes"

# Each block into its own file, as it stands in the README.
awk -v dir="$work" '
  /^```console$/ { n++; inside = 1; next }
  /^```/ && inside { inside = 0; next }
  inside { print > (dir "/block" n) }
' "$readme"
blocks=$(find "$work" -maxdepth 1 -name 'block*' | wc -l)
[ "$blocks" -gt 0 ] || { echo "$readme has no console example"; exit 1; }

# After each command, a marker line, then the command's own status again,
# so that an example's `echo $?` sees it.
marker='@@@ end of command @@@'
failed=0
for block in "$work"/block*; do
  script=$work/script
  expected=$work/expected
  : >"$script"
  : >"$expected"
  first=
  while IFS= read -r line; do
    if [[ $line == '$ '* ]]; then
      [ -z "$first" ] || echo "$marker" >>"$expected"
      first=${first:-${line#\$ }}
      printf '%s\n' "${line#\$ }" >>"$script"
      printf '__status=$?; printf "%%s\\n" "%s"; (exit $__status)\n' "$marker" >>"$script"
    else
      printf '%s\n' "$line" >>"$expected"
    fi
  done <"$block"
  echo "$marker" >>"$expected"
  (cd "$work" && PATH="$work/bin:$PATH" bash "$script" 2>/dev/null) >"$work/actual" || true
  if ! diff -u --label "README, as written" --label "as the tool runs it" "$expected" \
       "$work/actual"; then
    echo "the README's example starting with '$first' does not match"
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "$blocks console examples of the README match the tool"
exit "$failed"
