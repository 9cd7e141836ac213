#!/bin/sh
# Runs a Windows test program under wine, and once more where wine itself
# failed it: wine died by a signal, or the try did not end in its time. A
# Windows program's own fault ends it with a status of its own (an access
# violation's is 5, an abort's 3), never by a signal; a status of 128 + N is
# wine's own death. Both were seen under load, at the exit of test programs
# that had just passed (a 32-bit one killed, every 64-bit one hung until
# CTest's time-out), and not in hundreds of runs since: a landing must not
# fail by wine's chance. Each try has under half of CTest's two minutes, so
# that the second fits; a program that really hangs fails both.
# Usage: tests/shell/wine_retry.sh WINE-COMMAND... PROGRAM [ARGUMENT...]
limit=${KELVARIN_WINE_TRY_SECONDS:-55}
timeout -k 5 "$limit" "$@"
status=$?
if [ "$status" = 124 ] || { [ "$status" -gt 128 ] && [ "$status" -le 192 ]; }; then
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    echo "wine did not end the program within ${limit} s: running it once more" >&2
  else
    echo "wine died by signal $((status - 128)), not the program: running it once more" >&2
  fi
  timeout -k 5 "$limit" "$@"
  status=$?
fi
exit "$status"
