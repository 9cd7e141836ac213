#!/bin/sh
# Runs a Windows test program under wine, and once more where wine itself
# died by a signal. A Windows program's own fault ends it with a status of
# its own (an access violation's is 5, an abort's 3), never by a signal; a
# status of 128 + N is wine's own death. That was seen once, under load, at
# the exit of a 32-bit test program that had just passed, and not in
# hundreds of runs since: a landing must not fail by wine's chance.
# Usage: tests/shell/wine_retry.sh WINE-COMMAND... PROGRAM [ARGUMENT...]
"$@"
status=$?
if [ "$status" -gt 128 ] && [ "$status" -le 192 ]; then
  echo "wine died by signal $((status - 128)), not the program: running it once more" >&2
  "$@"
  status=$?
fi
exit "$status"
