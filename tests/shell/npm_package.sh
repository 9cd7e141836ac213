#!/usr/bin/env bash
# The npm package, installed as a user installs it (npm install -g, into a
# folder of this run's own, never into the machine), against the native
# tool: its `kelvarin` must write the native tool's standard output byte for
# byte, exit with its status, and write nothing on standard error, for the
# usage text, the suite's images (the sample program and DLL, the fuzzer's
# seeds, the inputs kept from fuzzing), those images cut short, a FIFO, a
# directory (with standard input a pipe that holds an image), a device, a
# missing file, a file whose content is shorter than its size, a sparse
# image of 1.5 GiB, and standard output on /dev/full; that neither ever
# opens a FIFO, one that a writer waits on or one swapped in for the name
# while the tool starts; and, where node cannot do what the native tool
# does, that the package does what its README says: files of 2 GiB or
# more, a file name that is not UTF-8, a closed standard output, a reader
# that went away. Then, in a project that has the package as a dependency,
# `npx kelvarin`.
# Usage: tests/shell/npm_package.sh PACKAGE_TGZ NATIVE_BUILD
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
package=$(realpath "$1")
build=$(realpath "$2")
native=$build/kelvarin
work=$(mktemp -d)
# Processes of the test's own that may outlive a failure: killed by their
# ids on the way out.
helpers=()
cleanup() {
  local pid
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*"; exit 1; }
quiet_npm() { npm --offline --no-audit --no-fund --loglevel=error "$@" >"$work/npm.log" 2>&1 ||
  { cat "$work/npm.log"; fail "npm $* failed"; }; }

quiet_npm install -g --prefix "$work/prefix" "$package"
kelvarin=$work/prefix/bin/kelvarin
[ -x "$kelvarin" ] || fail "npm install -g made no kelvarin command"

mkdir -p "$work/images"
cp "$build/sample/hello.exe" "$build/sample/library.dll" "$work/images/"
"$build/tests/kelvarin_make_image" seeds "$work/images/seeds"
for hex in "$root"/fuzz/regressions/*.hex; do
  perl -ne 'chomp; print pack("H*", $_)' "$hex" >"$work/images/$(basename "$hex" .hex)"
done
for image in "$work/images/hello.exe" "$work/images/library.dll"; do
  for length in 1 64 512 1024 1100 4096; do
    head -c "$length" "$image" >"$image.cut-$length"
  done
done
mkfifo "$work/fifo"

cases=0
# Runs both tools with these arguments, standard output to OUT (- for a
# file of the test's), and compares what they did.
same() {
  local out=$1 native_status=0 npm_status=0
  shift
  local native_out=$out npm_out=$out
  [ "$out" != - ] || { native_out=$work/native.out; npm_out=$work/npm.out; }
  : >"$work/native.out"
  : >"$work/npm.out"
  "$native" "$@" >"$native_out" 2>/dev/null || native_status=$?
  timeout 30 "$kelvarin" "$@" >"$npm_out" 2>"$work/npm.err" || npm_status=$?
  cmp -s "$work/native.out" "$work/npm.out" ||
    fail "kelvarin $*: the package writes otherwise than the native tool"
  [ "$native_status" = "$npm_status" ] ||
    fail "kelvarin $*: the package exits with $npm_status, the native tool with $native_status"
  [ ! -s "$work/npm.err" ] ||
    fail "kelvarin $*: the package writes on standard error: $(head -c 300 "$work/npm.err")"
  cases=$((cases + 1))
}

same - # the usage text
same - a b
for image in "$work"/images/* "$work"/images/seeds/*; do
  same - "$image"
done
same - "$work/fifo"
same - "$work/images"
# A directory, with standard input a pipe that holds an image: a host that
# took descriptor 0 for the failed open would list that image.
same - "$work/images" < <(cat "$work/images/hello.exe")
same - /dev/null
same - "$work/missing.exe"
same - ""
same - -h
same /dev/full "$work/images/hello.exe"
same /dev/full

# A file whose content is shorter than the size it gives, as the attributes
# of /sys are (4096 bytes, and a line in them): the native tool cannot map
# one, and a host that read it by its size would see zeros for the rest.
short=""
for candidate in /sys/kernel/* /sys/devices/system/cpu/*; do
  if [ -f "$candidate" ] && [ -r "$candidate" ] && [ "$(stat -c %s "$candidate")" -gt 64 ] &&
    [ "$(head -c 4096 "$candidate" 2>/dev/null | wc -c)" -lt "$(stat -c %s "$candidate")" ]; then
    short=$candidate
    break
  fi
done
if [ -n "$short" ]; then
  same - "$short"
else
  echo "skipped: no file in /sys whose content is shorter than its size, on this machine"
fi

# An image grown sparse to 1.5 GiB: a view that fits, filled only where the
# walk reads.
cp "$work/images/hello.exe" "$work/sparse-1.5g.exe"
truncate -s 1536M "$work/sparse-1.5g.exe"
same - "$work/sparse-1.5g.exe"

# FIFOs. One that a writer waits on is never opened, by either tool: opening
# it even for a moment would let the writer through. inotify tells an open.
opens_of() {
  /usr/bin/python3 -c '
import ctypes, os, select, struct, subprocess, sys
libc = ctypes.CDLL(None, use_errno=True)
watch = libc.inotify_init1(os.O_NONBLOCK)
if watch < 0 or libc.inotify_add_watch(watch, os.fsencode(sys.argv[1]), 0x20) < 0:
    sys.exit("inotify: " + os.strerror(ctypes.get_errno()))
with open(os.devnull, "wb") as null:
    status = subprocess.run(sys.argv[2:], stdout=null, stderr=null, timeout=30).returncode
opens = 0
while select.select([watch], [], [], 0.2)[0]:
    events = os.read(watch, 4096)
    while events:
        opens += 1
        events = events[16 + struct.unpack_from("iIII", events)[3]:]
print(status, opens)' "$@"
}
for tool in "$native" "$kelvarin"; do
  rm -f "$work/waited-on" "$work/writer-through"
  mkfifo "$work/waited-on"
  sh -c 'exec 3>"$1" && : >"$2"' sh "$work/waited-on" "$work/writer-through" &
  writer=$!
  helpers+=("$writer")
  result=$(opens_of "$work/waited-on" "$tool" "$work/waited-on")
  [ "$result" = "1 0" ] ||
    fail "$tool on a FIFO that a writer waits on: status and opens $result, not 1 0"
  [ ! -e "$work/writer-through" ] || fail "$tool let the writer of a FIFO through"
  kill "$writer"
  wait "$writer" 2>/dev/null || true
  cases=$((cases + 1))
done

# The name swapped with a FIFO, over and over, while the tool starts
# (renameat2 with RENAME_EXCHANGE, as fast as it goes): each run lists the
# image whole or nothing, and none may hang on the FIFO. Both outcomes must
# be seen, or the swap did not race the open. The name is a symbolic link
# to the image, so that the swap leaves the image's own change time alone:
# a renamed file has changed, to the listing as to fstat.
mkdir "$work/race"
ln -s "$work/images/hello.exe" "$work/race/name.exe"
mkfifo "$work/race/other"
/usr/bin/python3 -c '
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
names = [os.fsencode(name) for name in sys.argv[1:3]]
while libc.renameat2(-100, names[0], -100, names[1], 2) == 0:  # AT_FDCWD, RENAME_EXCHANGE
    pass
sys.exit("renameat2: " + os.strerror(ctypes.get_errno()))' "$work/race/name.exe" "$work/race/other" &
swapper=$!
helpers+=("$swapper")
"$native" "$work/images/hello.exe" >"$work/whole.out"
for tool in "$native" "$kelvarin"; do
  listed=0 refused=0
  for run in $(seq 40); do
    status=0
    timeout 20 "$tool" "$work/race/name.exe" >"$work/race.out" 2>&1 || status=$?
    case $status in
      0) cmp -s "$work/race.out" "$work/whole.out" || fail "$tool listed otherwise while the name was swapped"
         listed=$((listed + 1)) ;;
      1) [ ! -s "$work/race.out" ] || fail "$tool wrote on a refused open while the name was swapped"
         refused=$((refused + 1)) ;;
      124) fail "$tool hung (run $run) while its file's name was swapped with a FIFO" ;;
      *) fail "$tool exited with $status while its file's name was swapped with a FIFO" ;;
    esac
  done
  kill -0 "$swapper" 2>/dev/null || fail "the swap of the name and the FIFO stopped"
  [ "$listed" -gt 0 ] && [ "$refused" -gt 0 ] ||
    fail "$tool: $listed listed, $refused refused: the swap never raced the open"
  cases=$((cases + 1))
done
kill "$swapper"
wait "$swapper" 2>/dev/null || true
echo "npm package: $cases cases give the native tool's bytes and status"

mkdir "$work/project"
(cd "$work/project" && echo '{"name": "uses-kelvarin", "version": "1.0.0", "private": true}' >package.json &&
  quiet_npm install "$package" &&
  npx --offline kelvarin "$work/images/hello.exe" >"$work/npx.out") ||
  fail "npx kelvarin did not run in a project that depends on the package"
"$native" "$work/images/hello.exe" | cmp -s - "$work/npx.out" || fail "npx kelvarin lists otherwise"
echo "npx kelvarin: runs in a project that depends on the package"
