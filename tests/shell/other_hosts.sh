#!/usr/bin/env bash
# Builds the tool and its tests for each Linux host that amd64 cross-builds
# (the rows of tools/linux_hosts.sh), with Debian's cross compiler, and runs
# the tests there: under qemu's user-mode emulator (or as they are for
# i386), and the unit tests once more under the host's own kernel where its
# row names one (tests/shell/real_kernel.sh). The hosts build and test side
# by side, as many at once as there are JOBS, each into its own log with its
# share of the cores; the logs of any that fail are shown.
# Usage: [JOBS=N] tests/shell/other_hosts.sh [DEBIAN_ARCH...]    (all of
# them by default)
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/linux_hosts.sh
arches=("$@")
[ "${#arches[@]}" -gt 0 ] || arches=("${linux_hosts[@]}")
cores=${JOBS:-$(nproc)}
at_once=$((cores < ${#arches[@]} ? cores : ${#arches[@]}))
jobs=$((cores / at_once > 0 ? cores / at_once : 1))
mkdir -p build-logs
one_host() {
  local arch=$1 start=$SECONDS
  # The record of the tests that skipped is this run's, or none.
  rm -f "build-linux-$arch/Testing/Temporary/LastTest.log"
  cmake --preset "linux-$arch" -DKELVARIN_WERROR=ON &&
    cmake --build --preset "linux-$arch" -j "$jobs" &&
    ctest --preset "linux-$arch" -j "$jobs" &&
    echo "linux-$arch took $((SECONDS - start)) s"
}
declare -A pid_of
for arch in "${arches[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n || true; done
  one_host "$arch" >"build-logs/linux-$arch.log" 2>&1 &
  pid_of[$arch]=$!
done
failed=()
for arch in "${arches[@]}"; do
  log=build-logs/linux-$arch.log
  if wait "${pid_of[$arch]}"; then
    echo "linux-$arch: $(grep -E '^[0-9]+% tests passed' "$log"), in $(sed -n 's/^linux-.* took //p' "$log")"
  else
    failed+=("$arch")
  fi
done
for arch in "${failed[@]}"; do
  log=build-logs/linux-$arch.log
  # The console of a guest whose tests failed, whole: what went wrong in it
  # may be anywhere in it (tests/shell/real_kernel.sh marks it off).
  awk '
    /^==== the console of / { console = ""; inside = 1 }
    inside { console = console $0 "\n" }
    /^==== the end of the console$/ { inside = 0; ended = 1; next }
    ended { ended = 0; if ($0 !~ /^the unit tests passed /) printf "\n%s%s\n", console, $0 }
  ' "$log"
  printf '\n==== linux-%s failed; the end of its log:\n' "$arch"
  tail -60 "$log"
done
[ "${#failed[@]}" = 0 ]
