#!/usr/bin/env bash
# The tests of a build folder's last CTest run that skipped, each with why,
# as the test said it: a GoogleTest skip's message, or a script's
# "skipped: ..." line. Also the cases that a test left out while running
# the rest, which it reports the same way, and the cases of a whole
# GoogleTest program run as one test (under a real kernel, say), each by its
# name.
# Usage: tests/shell/skipped.sh BUILD_DIR
set -euo pipefail
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk -v build="$(basename "$1")" '
  /^[0-9]+\/[0-9]+ Test: / { test = $3; name = test; next }
  /^\[ RUN      \] / { name = ($4 == test ? test : test ": " $4); next }
  after_skip { print build ": " name ": " $0; after_skip = 0; next }
  / Skipped$/ && test != "" { after_skip = 1; next }
  /^skipped: / { print build ": " test ": " substr($0, 10) }
' "$log" | sort -u
