#!/usr/bin/env bash
# The tests of a build folder's last CTest runs that skipped, each with why,
# as the test said it: a GoogleTest skip's message, or a script's
# "skipped: ..." line. Also the cases that a test left out while running
# the rest, which it reports the same way, and the cases of a whole
# GoogleTest program run as one test (under a real kernel, say), each by its
# name. The last run's log is LastTest.log; the suite keeps an earlier run
# of the same folder's, with other tests, as LastTest-NAME.log beside it.
# Usage: tests/shell/skipped.sh BUILD_DIR
set -euo pipefail
shopt -s nullglob
logs=("$1"/Testing/Temporary/LastTest*.log)
[ "${#logs[@]}" -gt 0 ] || exit 0
awk -v build="$(basename "$1")" '
  /^[0-9]+\/[0-9]+ Test: / { test = $3; name = test; next }
  # A case of its own test (its name, or the name with a prefix) is the
  # test; a case of a whole program run as one test is named after it.
  /^\[ RUN      \] / {
    own = length(test) >= length($4) && substr(test, length(test) - length($4) + 1) == $4
    name = own ? test : test ": " $4
    next
  }
  after_skip { print build ": " name ": " $0; after_skip = 0; next }
  / Skipped$/ && test != "" { after_skip = 1; next }
  /^skipped: / { print build ": " test ": " substr($0, 10) }
' "${logs[@]}" | sort -u
