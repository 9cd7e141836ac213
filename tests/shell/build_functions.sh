#!/usr/bin/env bash
# Every CMake function of the project stops the configure on an argument it
# does not know, before it does anything else: each is copied out of its
# file into a project of its own, called with as many positional arguments
# as it declares and one argument more, and that configure must fail with
# the function's own message naming the argument.
# Usage: tests/shell/build_functions.sh SOURCE_DIR WORK_DIR [CMAKE]
set -euo pipefail
root=$1
work=$2
cmake=${3:-cmake}
bad=KELVARIN_NO_SUCH_ARGUMENT
rm -rf "$work"
mkdir -p "$work"
found=0
failed=0
mapfile -d '' files < <(find "$root" -mindepth 1 \( -name 'build*' -o -name node_modules -o -name .git \) -prune \
  -o \( -name CMakeLists.txt -o -name '*.cmake' \) -type f -print0)
for file in "${files[@]}"; do
  # One block per function: its signature's words on the first line, then
  # the lines up to its endfunction().
  awk -v out="$work" '
    /^[ \t]*function\(/ {
      if ($0 !~ /\)/) { print "a signature over more than one line: " $0 > "/dev/stderr"; exit 1 }
      sig = $0; sub(/^[ \t]*function\(/, "", sig); sub(/\).*/, "", sig)
      n = split(sig, words, /[ \t]+/)
      name = words[1]; dir = out "/" name
      system("mkdir -p \"" dir "\"")
      body = dir "/CMakeLists.txt"
      print "cmake_minimum_required(VERSION 3.25)\nproject(check NONE)" > body
    }
    body != "" { print > body }
    body != "" && /^[ \t]*endfunction\(/ {
      call = name "("
      for (i = 2; i <= n; ++i) call = call "x "
      print call "'"$bad"')" > body
      close(body); body = ""
      print name
    }' "$file" >>"$work/functions" || { echo "cannot read the functions of $file"; exit 1; }
done
while read -r name; do
  found=$((found + 1))
  if output=$("$cmake" -S "$work/$name" -B "$work/$name/build" 2>&1); then
    echo "$name: a call with $bad configured"
    failed=1
  elif ! grep -qF "$name: unknown argument $bad" <<<"$output"; then
    printf '%s: a call with %s failed otherwise:\n%s\n' "$name" "$bad" "$output"
    failed=1
  else
    echo "$name: refuses $bad"
  fi
done <"$work/functions"
# The project has three functions; finding fewer means the search is broken.
[ "$found" -ge 3 ] || { echo "only $found functions found under $root"; exit 1; }
exit "$failed"
