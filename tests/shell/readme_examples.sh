#!/usr/bin/env bash
# Runs every console example of the README and of the documents in doc/, as
# a reader would type it, and checks that each command writes what the text
# shows after it, so that the documents cannot drift from the tool.
#
# A console block is a fenced block marked `console`; each line that starts
# with "$ " is a command, and the lines up to the next command or the end of
# the block are its standard output. The commands of one block run in one
# shell, in a folder that holds the images the examples name: build/sample
# as the build makes it, and a small tree in images/ (a program, a DLL, a
# program in a folder whose name has blanks, and a truncated program), with
# `nodes`, the machine list of the --sshloginfile example, naming only this
# machine.
#
# With a Windows build and the wine command to run it, the cmd.exe examples
# run too: each `bat` block is written, with CR LF line ends, to the batch
# file that its `rem NAME.bat:` line names, in a folder on wine's PATH beside
# kelvarin.exe; each `doscon` block's commands (lines after "C:\images> ")
# are fed to one cmd.exe, in a folder laid out as doc/windows.md says.
# Usage: tests/shell/readme_examples.sh SOURCE_DIR TOOL SAMPLE_DIR [WINDOWS_TOOL WINE...]
set -euo pipefail
docs=("$1/README.md" "$1"/doc/*.md)
tool=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
sample=$3
windows_tool=${4:-}
wine=("${@:5}")
for need in parallel; do
  command -v "$need" >/dev/null || { echo "skipped: no $need (Debian's package $need)"; exit 77; }
done
# Sorted as a reader with a plain UTF-8 locale sees it.
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/build" "$work/images/lib" "$work/images/Program Files" \
  "$work/images/broken"
ln -s "$tool" "$work/bin/kelvarin"
cp -r "$sample" "$work/build/sample"
cp "$sample/hello.exe" "$work/images/hello.exe"
cp "$sample/library.dll" "$work/images/lib/library.dll"
cp "$sample/hello.exe" "$work/images/Program Files/hello copy.exe"
head -c 1024 "$sample/hello.exe" >"$work/images/broken/half.exe"
echo : >"$work/nodes"

# Each block into its own file, as it stands in its document.
awk -v dir="$work" '
  /^```console$/ { n++; inside = 1; next }
  /^```/ && inside { inside = 0; next }
  inside { print > (dir "/block" n) }
' "${docs[@]}"
blocks=$(find "$work" -maxdepth 1 -name 'block*' | wc -l)
[ "$blocks" -gt 0 ] || { echo "the documents have no console example"; exit 1; }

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
  if ! diff -u --label "as written" --label "as the tool runs it" "$expected" \
       "$work/actual"; then
    echo "the example starting with '$first' does not match"
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "$blocks console examples of the documents match the tool"
[ -n "$windows_tool" ] || exit "$failed"

# The cmd.exe examples. wine's cmd.exe, reading commands from a pipe, does
# not echo them, and writes the prompt before each one and a blank line
# after its output; the prompt is set to a marker line first. The images
# are where the examples have them, C:\images, in the prefix's own C:
# drive, so that a whole path that an example prints is the one it shows.
prefix=${WINEPREFIX:-$HOME/.wine}
for word in "${wine[@]}"; do
  [[ $word != WINEPREFIX=* ]] || prefix=${word#WINEPREFIX=}
done
images=$prefix/drive_c/images
rm -rf "$images"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work" "$images"' EXIT
mkdir -p "$images/plugins" "$images/broken" "$work/winbin"
cp "$windows_tool" "$work/winbin/kelvarin.exe"
cp "$sample/hello.exe" "$sample/library.dll" "$images/"
cp "$sample/library.dll" "$images/plugins/library copy.dll"
head -c 1024 "$sample/hello.exe" >"$images/broken/half.exe"
awk -v dir="$work" '
  /^```(doscon|bat)$/ { n++; kind = substr($0, 4); inside = 1; next }
  /^```/ && inside { inside = 0; next }
  inside { print > (dir "/" kind n) }
' "${docs[@]}"
for batch in "$work"/bat*; do
  name=$(sed -n 's/^rem \([A-Za-z0-9_-]*\.bat\):.*/\1/p' "$batch")
  [ -n "$name" ] || { echo "a bat block names no file in a 'rem NAME.bat:' line"; exit 1; }
  sed 's/$/\r/' "$batch" >"$work/winbin/$name"
done
# The prompt that starts each command in a block; awk takes it from the
# environment, as -v would read its backslash as an escape. wine's prompt
# command keeps only the first word of a prompt, so the marker has no blank.
export PROMPT_TEXT='C:\images> ' MARKER='@@@end-of-command@@@'
sessions=0
for block in "$work"/doscon*; do
  sessions=$((sessions + 1))
  {
    printf 'prompt %s$_\r\n' "$MARKER"
    awk 'index($0, ENVIRON["PROMPT_TEXT"]) == 1 {
      printf "%s\r\n", substr($0, length(ENVIRON["PROMPT_TEXT"]) + 1) }' "$block"
  } >"$work/commands"
  awk 'index($0, ENVIRON["PROMPT_TEXT"]) == 1 { if (n++) print ENVIRON["MARKER"]; next }
    { print }
    END { print ENVIRON["MARKER"] }' "$block" >"$work/expected"
  # Up to the first marker is the banner; then the output of each command,
  # less the blank line after it.
  (cd "$images" && WINEPATH="Z:${work//\//\\}\\winbin" timeout 120 "${wine[@]}" cmd \
    <"$work/commands" 2>/dev/null) | tr -d '\r' | awk '
    $0 == ENVIRON["MARKER"] { if (seen++) print; held = 0; next }
    !seen { next }
    { if (held) print last; last = $0; held = 1 }' >"$work/actual" || true
  if ! diff -u --label "as written" --label "as cmd.exe runs it" "$work/expected" \
       "$work/actual"; then
    echo "the cmd.exe example starting with '$(head -1 "$block")' does not match"
    failed=1
  fi
done
[ "$sessions" -gt 0 ] || { echo "the documents have no cmd.exe example"; exit 1; }
[ "$failed" = 0 ] && echo "$sessions cmd.exe examples of the documents match the Windows build"
exit "$failed"
