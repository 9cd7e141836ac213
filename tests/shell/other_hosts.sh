#!/usr/bin/env bash
# Builds the tool and its tests for each Linux host that Debian builds for
# besides amd64, with its cross compiler, and runs the tests there: under
# qemu's user-mode emulator, or as they are for i386. The hosts build and
# test side by side, each into its own log; the logs of any that fail are
# shown.
# Usage: tests/shell/other_hosts.sh [DEBIAN_ARCH...]    (all six by default)
set -euo pipefail
cd "$(dirname "$0")/../.."
arches=("$@")
[ "${#arches[@]}" -gt 0 ] || arches=(i386 armhf arm64 s390x ppc64el riscv64)
# Each host gets its share of the cores for building; the tests of one
# host run as many at once as it has cores.
jobs=$(($(nproc) / ${#arches[@]} + 1))
mkdir -p build-logs
one_host() {
  local arch=$1
  cmake --preset "linux-$arch" -DKELVARIN_WERROR=ON &&
    cmake --build --preset "linux-$arch" -j "$jobs" &&
    ctest --preset "linux-$arch" -j "$jobs"
}
for arch in "${arches[@]}"; do
  one_host "$arch" >"build-logs/linux-$arch.log" 2>&1 &
  pids+=("$!")
done
failed=()
for i in "${!arches[@]}"; do
  if wait "${pids[$i]}"; then
    echo "linux-${arches[$i]}: $(grep -E '^[0-9]+% tests passed' "build-logs/linux-${arches[$i]}.log")"
  else
    failed+=("${arches[$i]}")
  fi
done
for arch in "${failed[@]}"; do
  printf '\n==== linux-%s failed; the end of its log:\n' "$arch"
  tail -60 "build-logs/linux-$arch.log"
done
[ "${#failed[@]}" = 0 ]
