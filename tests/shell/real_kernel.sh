#!/usr/bin/env bash
# Runs a Linux host's unit tests under the host's own kernel: qemu-system
# boots it with no disk, from an initramfs that holds the test program as
# /tests, a small init of ours as /init (tests/guest/init.cpp) and the
# folders that the tests read, each at the path it has here. The tests'
# result, as init writes it on the console, is the result; the console is
# shown whatever it is. A guest that does not reach init, whose tests do
# not end, or in which a test skips for an emulator's sake fails; when
# this script ends, no qemu of its own is left running.
#
# Usage: tests/shell/real_kernel.sh --kernel=KERNEL --qemu=QEMU --machine=MACHINE
#          [--cpu=CPU] --console=TTY --init=INIT [--carry=DIR]... --work=DIR
#          TESTS [ARGUMENT...]
# KERNEL is Debian's metapackage of a kernel image (linux-image-armmp:armhf):
# the kernel that it depends on now is fetched with apt-get download and
# unpacked into DIR, once for each version; or it is the path of a kernel
# image. ARGUMENTs go to TESTS. KELVARIN_GUEST_TIME_LIMIT bounds the guest's
# whole run, in seconds (500 by default).
set -euo pipefail
kernel='' qemu='' machine='' cpu='' console='' init='' work='' carry=()
while [[ ${1:-} == --* ]]; do
  case $1 in
    --kernel=*) kernel=${1#*=} ;;
    --qemu=*) qemu=${1#*=} ;;
    --machine=*) machine=${1#*=} ;;
    --cpu=*) cpu=${1#*=} ;;
    --console=*) console=${1#*=} ;;
    --init=*) init=${1#*=} ;;
    --carry=*) carry+=("${1#*=}") ;;
    --work=*) work=${1#*=} ;;
    *) echo "real_kernel.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
tests=${1:?"usage: real_kernel.sh --kernel=... --qemu=... --machine=... --console=... --init=... --work=... TESTS"}
shift
for option in kernel qemu machine console init work; do
  [ -n "${!option}" ] || { echo "real_kernel.sh: no --$option" >&2; exit 2; }
done
limit=${KELVARIN_GUEST_TIME_LIMIT:-500}
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The kernel image that a metapackage stands for now, fetched once for each
# version into $work/kernels, where older ones are removed.
fetch_kernel() {
  local meta=$1 package version dir download log
  package=$(apt-cache depends "$meta" 2>&1 | sed -n 's/^  Depends: \(linux-image-[^ <>]*\)$/\1/p' | head -1 || true)
  [ -n "$package" ] || { echo "no kernel package that $meta depends on (apt-get update?)" >&2; return 1; }
  version=$(apt-cache show --no-all-versions "$package" | sed -n 's/^Version: //p' | head -1 || true)
  [ -n "$version" ] || { echo "no version of $package (apt-get update?)" >&2; return 1; }
  dir=$work/kernels/${package%%:*}_$version
  if [ ! -f "$dir/kernel" ]; then
    rm -rf "$work/kernels"
    download=$work/download
    rm -rf "$download"
    mkdir -p "$download" "$dir"
    log=$download/apt.log
    # apt says that it downloads as root, not as its own user: that is so.
    if ! (cd "$download" && apt-get download -q "$package") >"$log" 2>&1; then
      cat "$log" >&2
      echo "cannot fetch $package" >&2
      return 1
    fi
    dpkg-deb -x "$download"/*.deb "$download/unpacked"
    find "$download/unpacked/boot" -name 'vmlinu[xz]-*' -exec mv {} "$dir/kernel" \;
    rm -rf "$download"
    [ -f "$dir/kernel" ] || { echo "$package holds no kernel image in /boot" >&2; return 1; }
  fi
  echo "$dir/kernel"
}

if [ -f "$kernel" ]; then
  image=$kernel
  what="the kernel $kernel"
else
  image=$(fetch_kernel "$kernel")
  what="Debian's $(basename "$(dirname "$image")") ($kernel)"
fi

stage=$work/initramfs
rm -rf "$stage"
mkdir -p "$stage/dev" "$stage/proc" "$stage/sys" "$stage/tmp"
cp "$init" "$stage/init"
cp "$tests" "$stage/tests"
for dir in "${carry[@]}"; do
  mkdir -p "$stage$(dirname "$dir")"
  cp -r "$dir" "$stage$dir"
done
(cd "$stage" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) >"$work/initramfs.cpio"

# No disk, no network, no display: the console is the serial line, on
# standard output. A VGA card would want ROM files that are not installed.
# Init's restart ends qemu (-no-reboot), and so does a kernel panic
# (panic=-1 restarts at once).
args=(-M "$machine" -m 512M -nographic -no-reboot -nic none -vga none
  -kernel "$image" -initrd "$work/initramfs.cpio"
  -append "console=$console rdinit=/init panic=-1 quiet -- --gtest_color=no $*")
[ -z "$cpu" ] || args+=(-cpu "$cpu")
log=$work/console.log
start=$SECONDS
qemu_pid=
trap '[ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true' EXIT
trap 'exit 1' INT TERM
timeout --kill-after=10 "$limit" "$qemu" "${args[@]}" </dev/null >"$log" 2>&1 &
qemu_pid=$!
status=0
wait "$qemu_pid" || status=$?
qemu_pid=
took=$((SECONDS - start))

echo "==== the console of $qemu -M $machine${cpu:+ -cpu $cpu}, booting $what"
tr -d '\r' <"$log"
echo "==== the end of the console"
guest() { tr -d '\r' <"$log" | sed -n "s/^kelvarin-guest: //p"; }
if ! guest | grep -qx 'init runs'; then
  echo "the guest never reached init, or not on the console $console (qemu's status $status, after $took s)"
  exit 1
fi
ended=$(guest | grep -E '^the tests (exited|were killed)' || true)
if [ -z "$ended" ]; then
  if [ "$status" = 124 ]; then
    echo "the tests did not end within $limit s"
  else
    echo "the guest stopped before the tests ended (qemu's status $status, after $took s)"
  fi
  exit 1
fi
if [ "$ended" != "the tests exited with status 0" ]; then
  echo "the tests failed under $what: $ended"
  exit 1
fi
# Under a real kernel no emulator's limits hold, so no test may skip for
# one's sake: every such skip names its emulator, qemu-something
# (tests/support/emulator.cpp), as a GoogleTest skip's message or a
# "skipped: ..." line of a test that leaves out some of its cases.
qemu_skips=$(tr -d '\r' <"$log" | awk '/: Skipped$/ { getline; print } /^skipped: / { print }' |
  grep 'qemu-' || true)
if [ -n "$qemu_skips" ]; then
  printf '%s\n' "$qemu_skips"
  echo "tests skipped for an emulator's sake under $what, which is no emulator"
  exit 1
fi
echo "the unit tests passed under $what, in $took s"
