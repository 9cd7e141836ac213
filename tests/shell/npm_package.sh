#!/usr/bin/env bash
# The npm package, installed as a user installs it (npm install -g, into a
# folder of this run's own, never into the machine), against the native
# tool: its `kelvarin` must write the native tool's standard output byte for
# byte, exit with its status, and write nothing on standard error, for the
# usage text, the suite's images (the sample program and DLL, the fuzzer's
# seeds, the inputs kept from fuzzing, an image whose field lies across two
# pages that the package has not read yet), those images cut short, a FIFO,
# a directory (with standard input a pipe that holds an image), a device, a
# missing file, a file whose content is shorter than its size, a sparse
# image of 1.5 GiB, a file that grows while it is listed, a name of 1.1 GiB,
# and standard output on /dev/full; neither may ever open a FIFO, one that a
# writer waits on or one swapped in for the name while the tool starts, nor
# hang on one where there is no /proc, nor under a /proc that is not the
# kernel's; a close of standard output that fails at the exit changes
# neither's status nor output. Where node cannot do what the native
# tool does, the package must do what its README says: files of 2 GiB or
# more, a name that is not UTF-8 where there is no /proc, a closed standard
# output, a reader that went away, a file size limit. Then, in a project
# that has the package as a dependency, `npx kelvarin`, and the README's
# examples of its JavaScript API, with the API's answers to bad arguments,
# to names of any bytes, and to many calls in one process; each reason it
# gives, by name and from memory, from a row that made its cause; and the
# stack's end, a listing called during another and a throwing fs, none of
# which may leave the module stale or a descriptor open.
#
# The package is installed into NATIVE_BUILD/npm-installed, and beside it
# the releases of node that the package declares, node's own Linux builds
# as the npm registry serves them (pinned, with their integrity, in
# tests/shell/npm_test_tools/package-lock.json, with the TypeScript that
# checks the package's declarations); the native build's CLI suite runs
# against that install afterwards (tests/run_all.sh), under each of them.
# The FIFO cases and the API's examples run under each node here too.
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

installed=$build/npm-installed
rm -rf "$installed"
mkdir -p "$installed/tools"
quiet_npm install -g --prefix "$installed/prefix" "$package"
kelvarin=$installed/prefix/bin/kelvarin
[ -x "$kelvarin" ] || fail "npm install -g made no kelvarin command"
# The nodes and TypeScript: npm checks each against the integrity that the
# lock file records, and runs nothing of theirs at the install.
if [ "$(uname -sm)" = "Linux x86_64" ]; then
  cp "$root/tests/shell/npm_test_tools/package.json" "$root/tests/shell/npm_test_tools/package-lock.json" \
    "$installed/tools/"
  (cd "$installed/tools" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error \
    >"$work/npm.log" 2>&1) || { cat "$work/npm.log"; fail "npm ci of the test's tools failed"; }
else
  fail "the nodes that the package declares are pinned for Linux on x86_64, not $(uname -sm)"
fi
nodes=()
for version in 18 20 22; do
  node=$installed/tools/node_modules/node$version/bin/node
  [ "$("$node" --version | cut -d. -f1)" = "v$version" ] || fail "node$version is not node $version"
  # The package's program as that node runs it, as a command.
  printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$node" \
    "$installed/prefix/lib/node_modules/kelvarin/kelvarin.js" >"$work/kelvarin-node$version"
  chmod +x "$work/kelvarin-node$version"
  nodes+=("$work/kelvarin-node$version")
done

mkdir -p "$work/images"
cp "$build/sample/hello.exe" "$build/sample/library.dll" "$work/images/"
"$build/tests/kelvarin_make_image" seeds "$work/images/seeds"
for hex in "$root"/fuzz/regressions/*.hex; do
  perl -ne 'chomp; print pack("H*", $_)' "$hex" >"$work/images/$(basename "$hex" .hex)"
done
# An image whose first field past its first 64 KiB lies across the next
# boundary of 64 KiB, the unit in which the package reads the file: the
# PE32+ Magic at 0x1FFFF, in two pages that hold nothing yet, both of which
# must be read for the walk to take the PE32+ layout.
/usr/bin/python3 -c '
import struct, sys
n = 0x1FFE7  # e_lfanew: the Magic at n + 0x18
table = 0x30000
image = bytearray(table + 40 + 16)
struct.pack_into("<I", image, 0x3C, n)
struct.pack_into("<H", image, n + 0x06, 1)  # NumberOfSections
struct.pack_into("<H", image, n + 0x14, 0xF0)  # SizeOfOptionalHeader
struct.pack_into("<H", image, n + 0x18, 0x20B)  # PE32+
struct.pack_into("<I", image, n + 0x18 + 0x78, 0x2000)  # the import directory
section = n + 0x18 + 0xF0
struct.pack_into("<III", image, section + 0x08, 0x1000, 0x2000, 0)  # VirtualSize, VA
struct.pack_into("<I", image, section + 0x14, table)  # PointerToRawData
struct.pack_into("<I", image, table + 0x0C, 0x2000 + 40)  # the one descriptor
image[table + 40:table + 52] = b"STRADDLE.dll"
open(sys.argv[1], "wb").write(image)' "$work/images/across-pages.exe"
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

# A file that grows while it is listed: its 200,000 names go to a pipe
# that is read one line, then, once the file has grown by a byte, to its
# end. Each tool ends its listing at the next name, with status 1, having
# written only whole lines.
"$build/tests/kelvarin_make_image" long-table 200000 "$work/long-table.exe"
for tool in "$native" "$kelvarin"; do
  cp "$work/long-table.exe" "$work/growing.exe"
  result=$(/usr/bin/python3 -c '
import subprocess, sys
tool, path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
run = subprocess.Popen([tool, path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
lines = [run.stdout.readline()]
with open(path, "ab") as image:
    image.write(b"x")
lines += run.stdout.read().splitlines(keepends=True)
status = run.wait(timeout=60)
whole = all(line == b"KERNEL32.dll\n" for line in lines)
print(status, "whole" if whole else "cut", "all" if len(lines) == count else "fewer")' \
    "$tool" "$work/growing.exe" 200000)
  [ "$result" = "1 whole fewer" ] ||
    fail "$tool on a file that grew while it was listed: $result, not 1 whole fewer"
  cases=$((cases + 1))
done

# FIFOs, which neither tool may ever open, even for a moment: opening one
# lets a writer that waits on it through, and may block. inotify tells an
# open: watch_opens FIFO COUNT_FILE counts the opens of that FIFO, by any of
# its names, until it is sent SIGTERM, and then writes the count.
watch_opens() {
  rm -f "$2" "$2.ready"
  /usr/bin/python3 -c '
import ctypes, os, select, signal, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
watch = libc.inotify_init1(os.O_NONBLOCK)
# IN_OPEN, and IN_DONT_FOLLOW: a symbolic link is not the FIFO.
if watch < 0 or libc.inotify_add_watch(watch, os.fsencode(sys.argv[1]), 0x20 | 0x2000000) < 0:
    sys.exit("inotify: " + os.strerror(ctypes.get_errno()))
stopping = []
signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
open(sys.argv[2] + ".ready", "w").close()
opens = 0
while True:
    if select.select([watch], [], [], 0.1)[0]:
        events = os.read(watch, 4096)
        while events:
            opens += 1
            events = events[16 + struct.unpack_from("iIII", events)[3]:]
    elif stopping:
        break
with open(sys.argv[2], "w") as out:
    out.write(str(opens))' "$1" "$2" &
  watcher=$!
  helpers+=("$watcher")
  for _ in $(seq 100); do [ -e "$2.ready" ] && return; sleep 0.1; done
  fail "inotify: the watch of $1 did not start"
}
# Ends the watch of watch_opens and puts the opens it counted in $opens.
opens_seen() {
  kill -TERM "$watcher"
  wait "$watcher" || fail "inotify: the watch failed"
  opens=$(cat "$1")
}

# Each tool is run on them as it is, and also, where this test may make a
# mount namespace (as root), without /proc: in a namespace of its own whose
# /proc is an empty tmpfs, where neither can reopen what it pinned and both
# take the looked-at way, which may open a FIFO swapped in for the name
# between the look and the open, but without waiting on it, and refuses it.
ways=(with-proc)
if unshare -m sh -c 'mount -t tmpfs none /proc' 2>/dev/null; then
  ways+=(without-proc)
else
  echo "skipped: the FIFO cases without /proc, which need a mount namespace (root)"
fi
# The command that runs a tool the given way.
prefix_for() {
  prefix=()
  if [ "$1" = without-proc ]; then
    prefix=(unshare -m sh -c 'mount -t tmpfs none /proc && exec "$@"' sh)
  fi
}

# One that a writer waits on: the tool lists nothing, exits with 1, and the
# writer is still waiting.
for way in "${ways[@]}"; do
  prefix_for "$way"
  for tool in "$native" "$kelvarin" "${nodes[@]}"; do
    rm -f "$work/waited-on" "$work/writer-through"
    mkfifo "$work/waited-on"
    sh -c 'exec 3>"$1" && : >"$2"' sh "$work/waited-on" "$work/writer-through" &
    writer=$!
    helpers+=("$writer")
    watch_opens "$work/waited-on" "$work/opens"
    status=0
    timeout 20 "${prefix[@]}" "$tool" "$work/waited-on" >"$work/fifo.out" 2>&1 || status=$?
    opens_seen "$work/opens"
    [ "$status" = 1 ] && [ ! -s "$work/fifo.out" ] ||
      fail "$tool ($way) on a FIFO that a writer waits on: status $status, output $(head -c 100 "$work/fifo.out")"
    [ "$opens" = 0 ] && [ ! -e "$work/writer-through" ] ||
      fail "$tool ($way) opened a FIFO that a writer waits on ($opens opens)"
    kill "$writer"
    wait "$writer" 2>/dev/null || true
    cases=$((cases + 1))
  done
done

# One swapped with the name, over and over, while the tool starts
# (renameat2 with RENAME_EXCHANGE, as fast as it goes): each run lists the
# image whole or nothing, none hangs, and, but the looked-at way, the FIFO
# is never opened. Both outcomes must be seen, or the swap did not race the
# open. The name is a symbolic link to the image, so that the swap leaves
# the image's own change time alone: a renamed file has changed, to the
# listing as to fstat.
mkdir "$work/race"
ln -s "$work/images/hello.exe" "$work/race/name.exe"
mkfifo "$work/race/other"
# A name of the FIFO's own that the swap does not touch, for the watch.
ln "$work/race/other" "$work/race-fifo"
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
for way in "${ways[@]}"; do
  prefix_for "$way"
  for tool in "$native" "$kelvarin" "${nodes[@]}"; do
    listed=0 refused=0
    watch_opens "$work/race-fifo" "$work/opens"
    # 40 runs, and more, up to 200, until both outcomes were seen: a
    # slow start (an older node, a loaded machine) races less often.
    for run in $(seq 200); do
      [ "$run" -le 40 ] || [ "$listed" = 0 ] || [ "$refused" = 0 ] || break
      status=0
      timeout 20 "${prefix[@]}" "$tool" "$work/race/name.exe" >"$work/race.out" 2>&1 || status=$?
      case $status in
        0) cmp -s "$work/race.out" "$work/whole.out" ||
             fail "$tool ($way) listed otherwise while the name was swapped"
           listed=$((listed + 1)) ;;
        1) [ ! -s "$work/race.out" ] || fail "$tool ($way) wrote on a refused open while the name was swapped"
           refused=$((refused + 1)) ;;
        124) fail "$tool ($way) hung (run $run) while its file's name was swapped with a FIFO" ;;
        *) fail "$tool ($way) exited with $status while its file's name was swapped with a FIFO" ;;
      esac
    done
    opens_seen "$work/opens"
    kill -0 "$swapper" 2>/dev/null || fail "the swap of the name and the FIFO stopped"
    [ "$listed" -gt 0 ] && [ "$refused" -gt 0 ] ||
      fail "$tool ($way): $listed listed, $refused refused: the swap never raced the open"
    [ "$way" = without-proc ] || [ "$opens" = 0 ] ||
      fail "$tool ($way) opened the FIFO swapped with its file's name ($opens opens)"
    cases=$((cases + 1))
  done
done
kill "$swapper"
wait "$swapper" 2>/dev/null || true

# A /proc that is not the kernel's: in a mount namespace of its own, a
# tmpfs over /proc whose self/fd holds, for every descriptor, a symbolic
# link to another image, or a FIFO that nothing writes to. The reopen of
# what was pinned leads there: each tool must refuse (status 1, nothing
# written), neither listing that other image nor waiting on the FIFO; the
# API's listing of it cannot open it.
fake_proc='
kind=$1 other=$2
shift 2
mount -t tmpfs none /proc && mkdir -p /proc/self/fd || exit 99
for n in $(seq 0 255); do
  if [ "$kind" = link ]; then ln -s "$other" "/proc/self/fd/$n"; else mkfifo "/proc/self/fd/$n"; fi
done
exec "$@"'
# The API too, as a command: its names, and status 1 for a listing that
# could not open the file (3 for any other reason).
cat >"$work/api-listing.js" <<'JS'
const listing = require(process.argv[2]).listImports(process.argv[3]);
for (const name of listing.text) console.log(name);
process.exitCode = listing.complete ? 0 : listing.reason === 'cannot-open' ? 1 : 3;
JS
printf '#!/bin/sh\nexec node "%s" "%s" "$@"\n' "$work/api-listing.js" \
  "$installed/prefix/lib/node_modules/kelvarin" >"$work/api-listing"
chmod +x "$work/api-listing"
if [ "${ways[*]}" = "with-proc without-proc" ]; then
  for kind in link fifo; do
    for tool in "$native" "$kelvarin" "${nodes[@]}" "$work/api-listing"; do
      status=0
      timeout 20 unshare -m sh -c "$fake_proc" sh "$kind" "$work/images/library.dll" \
        "$tool" "$work/images/hello.exe" >"$work/fake.out" 2>&1 || status=$?
      [ "$status" = 1 ] && [ ! -s "$work/fake.out" ] ||
        fail "$tool under a /proc whose descriptors are each a $kind: status $status," \
          "$(head -c 200 "$work/fake.out")"
      cases=$((cases + 1))
    done
  done
else
  echo "skipped: the cases of a /proc that is not the kernel's, which need a mount namespace (root)"
fi

# A close of standard output that fails at the exit (a file system that
# flushes at the close: EIO, ENOSPC, EDQUOT), made so by a seccomp filter
# that fails close(1) alone: each tool writes every line, says nothing on
# standard error, and exits with the status that the listing earned.
cat >"$work/fail_close.py" <<'PY'
import ctypes, errno, os, struct, sys
code = getattr(errno, sys.argv[1])
# A classic BPF program over seccomp_data: nr at 0, arch at 4, args[0] at 16.
def op(code, k, jt=0, jf=0): return struct.pack("HBBI", code, jt, jf, k)
load, equal, ret = 0x20, 0x15, 0x06
allow, error = 0x7FFF0000, 0x00050000
program = b"".join([
    op(load, 4), op(equal, 0xC000003E, 1, 0), op(ret, allow),  # AUDIT_ARCH_X86_64
    op(load, 0), op(equal, 3, 1, 0), op(ret, allow),  # close
    op(load, 16), op(equal, 1, 0, 1), op(ret, error | code), op(ret, allow)])
filters = ctypes.create_string_buffer(program)
header = ctypes.create_string_buffer(struct.pack("HxxxxxxQ", len(program) // 8,
                                                 ctypes.addressof(filters)))
libc = ctypes.CDLL(None, use_errno=True)
libc.prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
# PR_SET_NO_NEW_PRIVS, then PR_SET_SECCOMP with SECCOMP_MODE_FILTER.
if libc.prctl(38, 1, None, 0, 0) != 0 or libc.prctl(22, 2, ctypes.addressof(header), 0, 0) != 0:
    sys.exit("seccomp: " + os.strerror(ctypes.get_errno()))
os.execv(sys.argv[2], sys.argv[2:])
PY
for code in EIO ENOSPC EDQUOT; do
  for image in "$work/images/hello.exe" "$work/images/hello.exe.cut-1100"; do
    native_status=0
    "$native" "$image" >"$work/native.out" 2>/dev/null || native_status=$?
    for tool in "$native" "$kelvarin" "${nodes[@]}"; do
      status=0
      timeout 30 /usr/bin/python3 "$work/fail_close.py" "$code" "$tool" "$image" \
        >"$work/closed.out" 2>"$work/closed.err" || status=$?
      cmp -s "$work/native.out" "$work/closed.out" && [ "$status" = "$native_status" ] &&
        [ ! -s "$work/closed.err" ] ||
        fail "$tool on $image, its close of standard output failing with $code: status $status," \
          "not $native_status, or other output: $(head -c 300 "$work/closed.err")"
      cases=$((cases + 1))
    done
  done
done
echo "npm package: $cases cases give the native tool's bytes and status"

# A name of 1.1 GiB in a file that fits the package's 2 GiB: listed as the
# native tool lists it, since the view keeps each byte it read and the name
# is handed on uncopied. The two outputs are compared as they stream, each
# followed by its tool's status.
/usr/bin/python3 -c '
import struct, sys
length = 1100 << 20
with open(sys.argv[1], "wb") as image:
    head = bytearray(0x400 + 40)
    struct.pack_into("<I", head, 0x3C, 0x80)  # e_lfanew
    struct.pack_into("<H", head, 0x86, 1)  # NumberOfSections
    struct.pack_into("<H", head, 0x94, 0xE0)  # SizeOfOptionalHeader
    struct.pack_into("<H", head, 0x98, 0x10B)  # PE32
    struct.pack_into("<I", head, 0x100, 0x2000)  # the import directory
    struct.pack_into("<III", head, 0x180, len(head) + length + 1, 0x2000, 0)  # VirtualSize, VA
    struct.pack_into("<I", head, 0x18C, 0x400)  # PointerToRawData
    struct.pack_into("<I", head, 0x40C, 0x2000 + 40)  # the one descriptor names what follows
    image.write(head)
    for _ in range(length >> 20):
        image.write(b"N" * (1 << 20))
    image.write(b"\0")' "$work/long-name.exe"
cmp -s <("$native" "$work/long-name.exe"; echo "status $?") \
  <(timeout 120 "$kelvarin" "$work/long-name.exe" 2>&1; echo "status $?") ||
  fail "kelvarin on a name of 1.1 GiB lists otherwise than the native tool"
rm "$work/long-name.exe"
echo "npm package: a name of 1.1 GiB is listed as the native tool lists it"

# Where node cannot do what the native tool does, the package does what its
# README says. Each case runs the native tool too, to show the difference is
# still there; a package that came to do as the native tool does should say
# so in its README, and here.
# Usage: readme_says WHAT NATIVE_STATUS NPM_STATUS lists|nothing ARGS..., or
# with CLOSED=1 in the environment to run both with standard output closed.
readme_says() {
  local what=$1 native_expected=$2 npm_expected=$3 npm_lists=$4 native_status=0 npm_status=0
  shift 4
  : >"$work/native.out"
  : >"$work/npm.out"
  if [ "${CLOSED:-0}" = 1 ]; then
    "$native" "$@" >&- 2>/dev/null || native_status=$?
    timeout 30 "$kelvarin" "$@" >&- 2>"$work/npm.err" || npm_status=$?
  else
    "$native" "$@" >"$work/native.out" 2>/dev/null || native_status=$?
    timeout 30 "$kelvarin" "$@" >"$work/npm.out" 2>"$work/npm.err" || npm_status=$?
  fi
  [ "$native_status" = "$native_expected" ] ||
    fail "$what: the native tool exits with $native_status, not $native_expected"
  [ "$npm_status" = "$npm_expected" ] ||
    fail "$what: the package exits with $npm_status, where its README says $npm_expected"
  if [ "$npm_lists" = lists ]; then
    cmp -s "$work/native.out" "$work/npm.out" || fail "$what: the package lists otherwise"
  else
    [ ! -s "$work/npm.out" ] || fail "$what: the package writes where its README says nothing"
  fi
  [ ! -s "$work/npm.err" ] || fail "$what: the package writes on standard error"
  cases=$((cases + 1))
}
cases=0
# Files of 2 GiB or more cannot be held: the image first, then a hole, to
# 2 GiB, and to 4 GiB and the image's size again, whose size cut to 32 bits
# would be the image's own.
hello_size=$(stat -c %s "$work/images/hello.exe")
for size in $((2 << 30)) $(((4 << 30) + hello_size)); do
  cp "$work/images/hello.exe" "$work/sparse-$size.exe"
  truncate -s "$size" "$work/sparse-$size.exe"
  readme_says "a file of $size bytes" 0 1 nothing "$work/sparse-$size.exe"
  rm "$work/sparse-$size.exe"
done
# node decodes its arguments as UTF-8 before the program sees them; the
# name's own bytes are had from /proc/self/cmdline, and without /proc a name
# that decoded with U+FFFD, or that holds it, is refused rather than taken
# for the file whose name holds U+FFFD, which stands beside it. A name that
# decoded exactly opens as ever.
mkdir "$work/odd"
cp "$work/images/hello.exe" "$work/odd/"$'\xff'".exe"
cp "$work/images/library.dll" "$work/odd/"$'\xef\xbf\xbd'".exe"
if [ "${ways[*]}" = "with-proc without-proc" ]; then
  prefix_for without-proc
  for name in $'\xff' $'\xef\xbf\xbd'; do
    status=0
    "${prefix[@]}" "$kelvarin" "$work/odd/$name.exe" >"$work/npm.out" 2>&1 || status=$?
    [ "$status" = 1 ] && [ ! -s "$work/npm.out" ] ||
      fail "a name that decoded with U+FFFD, without /proc: status $status, $(head -c 100 "$work/npm.out")"
    cases=$((cases + 1))
  done
  "${prefix[@]}" "$kelvarin" "$work/images/hello.exe" | cmp -s - "$work/whole.out" ||
    fail "without /proc, a name that is UTF-8 lists otherwise"
  cases=$((cases + 1))
fi
# node's --title writes the title over the command line, whose last word is
# then not the name: the bytes cannot be had, and such a name is refused.
for name in $'\xff' $'\xef\xbf\xbd'; do
  status=0
  node --title=listing "$kelvarin" "$work/odd/$name.exe" >"$work/npm.out" 2>&1 || status=$?
  [ "$status" = 1 ] && [ ! -s "$work/npm.out" ] ||
    fail "a name that decoded with U+FFFD, under node --title: status $status, $(head -c 100 "$work/npm.out")"
  cases=$((cases + 1))
done
# node puts /dev/null in place of a closed standard output.
CLOSED=1 readme_says "standard output closed" 1 0 nothing "$work/images/hello.exe"
# A reader that went away before the first line: the native tool is killed
# by SIGPIPE (status 141 to a shell); node ignores SIGPIPE, and the package
# exits with status 1.
gone_reader() {
  /usr/bin/python3 -c '
import os, subprocess, sys
read, write = os.pipe()
os.close(read)
status = subprocess.run(sys.argv[1:], stdout=write, stderr=subprocess.DEVNULL, timeout=30).returncode
print(128 - status if status < 0 else status)' "$@"
}
[ "$(gone_reader "$native" "$work/images/hello.exe")" = 141 ] ||
  fail "a reader gone: the native tool was not killed by SIGPIPE"
[ "$(gone_reader "$kelvarin" "$work/images/hello.exe")" = 1 ] ||
  fail "a reader gone: the package does not exit with status 1, as its README says"
cases=$((cases + 1))
# A file size limit that stops the output: the native tool is killed by
# SIGXFSZ (153 to a shell); node ignores SIGXFSZ, and the package exits
# with status 1, having written what fitted.
"$build/tests/kelvarin_make_image" long-table 2000 "$work/table.exe"
for tool in "$native" "$kelvarin"; do
  status=0
  # (The shell's word of the death goes nowhere.)
  { (ulimit -f 8 && exec "$tool" "$work/table.exe" >"$work/limited.out" 2>"$work/npm.err") ||
    status=$?; } 2>/dev/null
  expected=153
  [ "$tool" = "$native" ] || expected=1
  [ "$status" = "$expected" ] || fail "$tool under ulimit -f: status $status, not $expected"
  [ ! -s "$work/npm.err" ] || fail "$tool under ulimit -f wrote on standard error"
done
cases=$((cases + 1))
# A SIGXFSZ sent does nothing to the package: it lists all 200,000 names of
# a table to a pipe that it fills, and is sent one while it waits.
result=$(/usr/bin/python3 -c '
import signal, subprocess, sys, time
run = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
first = run.stdout.read(1)
time.sleep(0.2)
run.send_signal(signal.SIGXFSZ)
rest = run.stdout.read()
print(run.wait(timeout=60), (first + rest).count(b"\n"))' "$kelvarin" "$work/long-table.exe")
[ "$result" = "0 200000" ] || fail "a SIGXFSZ sent to the package: $result, not 0 200000"
cases=$((cases + 1))
echo "npm package: $cases cases where node differs do what the README says"

mkdir "$work/project"
(cd "$work/project" && echo '{"name": "uses-kelvarin", "version": "1.0.0", "private": true}' >package.json &&
  quiet_npm install "$package" &&
  npx --offline kelvarin "$work/images/hello.exe" >"$work/npx.out") ||
  fail "npx kelvarin did not run in a project that depends on the package"
"$native" "$work/images/hello.exe" | cmp -s - "$work/npx.out" || fail "npx kelvarin lists otherwise"
# npx's own node decodes the arguments before it runs the command, so the
# command's line holds U+FFFD where a byte was not UTF-8: the file whose
# name holds U+FFFD must not be listed for the one whose name had 0xFF,
# and, since the two cannot be told apart there, neither lists. Run without
# npx, in a script's environment, the name's own bytes list as natively.
for name in $'\xff' $'\xef\xbf\xbd'; do
  status=0
  (cd "$work/project" && npx --offline kelvarin "$work/odd/$name.exe" >"$work/npx.out" 2>&1) || status=$?
  [ "$status" = 1 ] && [ ! -s "$work/npx.out" ] ||
    fail "npx kelvarin on a name that its node decoded with U+FFFD: status $status, $(head -c 100 "$work/npx.out")"
done
npm_execpath=npm "$kelvarin" "$work/odd/"$'\xff'".exe" >"$work/npx.out" &&
  "$native" "$work/odd/"$'\xff'".exe" | cmp -s - "$work/npx.out" ||
  fail "in a script's environment, a name that is not UTF-8 lists otherwise"
echo "npx kelvarin: runs in a project that depends on the package, and lists no other file"

# The JavaScript API, in that project. First the README's examples, as
# written there (each ```js or ```ts block that starts with a comment naming
# its file), under the machine's node and each of the nodes: imports.js and
# imports-async.js on hello.exe write what the command writes, with its
# status, and the async one ends when its listing has; imports.mjs writes
# each file of images with each of its names, the names of the files and of
# the modules of any bytes, and exits with 1 if a listing did not end, as
# the native tool says of each file. (The TypeScript ones are compiled and
# run below.)
mkdir -p "$work/project/ts/examples"
/usr/bin/python3 -c '
import re, sys
blocks = re.findall(r"```(?:js|ts)\n// (\S+)\n(.*?)```", open(sys.argv[1]).read(), re.S)
if sorted(name for name, _ in blocks) != ["imports-async.js", "imports.js", "imports.mjs", "list.cts", "list.ts"]:
    sys.exit("the README holds not the examples imports.js, imports-async.js, imports.mjs, list.ts, list.cts")
for name, body in blocks:
    for folder in sys.argv[2:]:
        open(folder + "/" + name, "w").write(body)' "$root/packaging/npm/README.md" "$work/project" \
  "$work/project/ts/examples"
"$build/tests/kelvarin_make_image" importing "$work/odd-names.exe" KERNEL32.dll $'caf\xe9.dll' \
  $'\xe6\x97\xa5.dll'
# What the native tool says of a folder, as imports.mjs says it: each
# file's names after its own, sorted, then whether every listing ended.
folder_listing() {
  local file status=0
  : >"$work/folder.out"
  for file in "$1"/*; do
    "$native" "$file" >"$work/file.out" || status=1
    LC_ALL=C awk -v file="${file##*/}" '{ print file "\t" $0 }' "$work/file.out" >>"$work/folder.out"
  done
  LC_ALL=C sort "$work/folder.out"
  echo "status $status"
}
runs=0
for node in node "$installed"/tools/node_modules/node*/bin/node; do
  for image in "$work/images/hello.exe" "$work/images/hello.exe.cut-1100"; do
    native_status=0 api_status=0
    cp "$image" "$work/project/hello.exe"
    "$native" "$image" >"$work/native.out" 2>/dev/null || native_status=$?
    for example in imports.js imports-async.js; do
      api_status=0
      (cd "$work/project" && timeout 60 "$node" "$example" >"$work/api.out" 2>"$work/api.err") ||
        api_status=$?
      cmp -s "$work/native.out" "$work/api.out" && [ "$native_status" = "$api_status" ] &&
        [ ! -s "$work/api.err" ] ||
        fail "the README's $example under $("$node" --version), on $image: status $api_status, not $native_status, or other output: $(head -c 300 "$work/api.err")"
      runs=$((runs + 1))
    done
  done
  for images in complete incomplete; do
    rm -rf "$work/project/images"
    mkdir "$work/project/images"
    cp "$work/images/hello.exe" "$work/images/library.dll" "$work/odd-names.exe" \
      "$work/odd/"* "$work/project/images/"
    [ "$images" = complete ] || cp "$work/images/library.dll.cut-1100" "$work/project/images/"
    folder_listing "$work/project/images" >"$work/native.out"
    api_status=0
    (cd "$work/project" && "$node" imports.mjs >"$work/api.out" 2>"$work/api.err") || api_status=$?
    cmp -s "$work/native.out" <(LC_ALL=C sort "$work/api.out"; echo "status $api_status") &&
      [ ! -s "$work/api.err" ] ||
      fail "the README's imports.mjs under $("$node" --version), $images: status $api_status, or other output: $(head -c 300 "$work/api.err")"
    runs=$((runs + 1))
  done
done
echo "the README's examples of the API: $runs runs write what the command writes"

# Then the API's promises: each name as the image's bytes, with its string
# where it is UTF-8; complete where the command's status is 0; nothing
# thrown for what cannot be listed, a TypeError for what no path can be; the
# name of a Buffer opened as its bytes; the same function from require and
# import; many calls in one process, one after another, each its own.
# What each file should give is what the native tool gives.
api_cases=$work/api-cases.txt
: >"$api_cases"
for image in "$work/images/hello.exe" "$work/images/library.dll" "$work/odd-names.exe" \
  "$work/images/hello.exe.cut-1100" "$work/images/library.dll.cut-4096" "$work/images/across-pages.exe" \
  "$work/odd/"$'\xff'".exe" "$work/odd/"$'\xef\xbf\xbd'".exe" "$work/fifo" "$work/images" \
  "$work/missing.exe" "$root/packaging/npm/README.md" ""; do
  status=0
  "$native" "$image" >"$work/native.out" 2>/dev/null || status=$?
  printf '%s %s %s\n' "$(printf '%s' "$image" | od -An -tx1 | tr -d ' \n')" "$status" \
    "$(od -An -tx1 <"$work/native.out" | tr -d ' \n')" >>"$api_cases"
done
# A name that holds a line feed is one name, which the command's lines
# cannot show.
"$build/tests/kelvarin_make_image" importing "$work/two-lines.exe" $'two\nlines.dll' B.dll
cat >"$work/project/api-test.mjs" <<'JS'
import {createRequire} from 'module';
import {readFileSync} from 'fs';
import importedDefault, {listImports as importedNamed} from 'kelvarin';

const require = createRequire(import.meta.url);
const required = require('kelvarin');
const problems = [];
const check = (what, ok) => { if (!ok) problems.push(what); };
check('require and import give one function',
      typeof required === 'function' && required === importedDefault &&
      required === importedNamed && required.listImports === required);

const utf8 = new TextDecoder('utf-8', {fatal: true});
const cases = readFileSync(process.argv[2], 'latin1').trim().split('\n').map((line) => {
  const [path, status, out = ''] = line.split(' ');
  const lines = Buffer.from(out, 'hex');
  const names = [];
  for (let at = 0; at < lines.length;) {
    const end = lines.indexOf(10, at);
    names.push(lines.subarray(at, end));
    at = end + 1;
  }
  return {path: Buffer.from(path, 'hex'), complete: status === '0', names};
});
const same = (listing, c) =>
  listing.complete === c.complete && listing.modules.length === c.names.length &&
  listing.text.length === c.names.length &&
  c.names.every((name, i) => {
    let text = null;
    try { text = utf8.decode(name); } catch (error) { }
    return Buffer.isBuffer(listing.modules[i]) && listing.modules[i].equals(name) &&
           listing.text[i] === text;
  });
for (let round = 0; round < 200; ++round) {
  for (const c of cases) {
    check(`round ${round}: ${c.path} as a Buffer`, same(importedDefault(c.path), c));
    const string = c.path.toString();
    if (round === 0 && Buffer.from(string).equals(c.path)) {
      check(`${c.path} as a string`, same(required(string), c));
    }
  }
}
const twoLines = required(process.argv[3]);
check('a name that holds a line feed is one name',
      twoLines.complete && twoLines.text.join('|') === 'two\nlines.dll|B.dll');
// A path longer than node's longest string names no file: nothing listed,
// nothing thrown, and the process lives on to list the next.
const endless = required(Buffer.alloc((1 << 29) + 1, 0x61));
check('a path of 512 MiB is a listing that is not complete',
      !endless.complete && endless.modules.length === 0 && endless.text.length === 0);
check('a call after the path of 512 MiB', required(process.argv[3]).complete);
const bad = [[], [undefined], [null], [42], [{}], [['a']], ['a\0b'], [Buffer.from('a\0b')],
             ['\ud800.exe'], ['a', 'b']];
for (const args of bad) {
  let thrown = null;
  try { required(...args); } catch (error) { thrown = error; }
  check(`a TypeError for ${JSON.stringify(args)}`, thrown instanceof TypeError);
}
if (problems.length > 0) {
  console.log(problems.slice(0, 20).join('\n'));
  process.exit(1);
}
console.log(`${cases.length} files, 200 rounds, ${bad.length} bad arguments`);
JS
for node in node "$installed"/tools/node_modules/node*/bin/node; do
  (cd "$work/project" && "$node" api-test.mjs "$api_cases" "$work/two-lines.exe" >"$work/api.out" 2>&1) ||
    fail "the API under $("$node" --version): $(head -c 2000 "$work/api.out")"
  echo "the API under $("$node" --version): $(cat "$work/api.out")"
done

# Why a listing stopped, and an image from memory. Each reason the API can
# give, by name and from memory where it can come of bytes, from a row that
# made its cause: three.exe imports A.dll, B.dll and C.dll, and the rows are
# made from it (cut, signature or directory spoiled), or are no image, or
# no file (missing, a FIFO, a directory, a device, empty, 2 GiB); a file
# that changes while it is read (a patched fs.readSync appends to it), a
# sink that fails (a patched Buffer.from throws at the second name), and a
# listing called during another (from the patched fs.readSync, or
# Buffer.from). ("endless" needs an image of 4 GiB, which neither form can
# hold.) Then every real image above, from memory: the command's names and
# status, and the reason it gives by name. Then what must not break the
# module: the stack's end met at every depth, by name and from memory; an
# fs that throws, in each call the host makes; each row followed by 1,000
# complete listings, with no descriptor left open.
"$build/tests/kelvarin_make_image" importing "$work/three.exe" A.dll B.dll C.dll
memory_cases=$work/memory-cases.txt
: >"$memory_cases"
for image in "$work"/images/* "$work"/images/seeds/*; do
  [ -f "$image" ] || continue
  status=0
  "$native" "$image" >"$work/native.out" 2>/dev/null || status=$?
  printf '%s %s %s\n' "$(printf '%s' "$image" | od -An -tx1 | tr -d ' \n')" "$status" \
    "$(od -An -tx1 <"$work/native.out" | tr -d ' \n')" >>"$memory_cases"
done
cat >"$work/project/api-outcomes.js" <<'JS'
const fs = require('fs');
const {types} = require('util');
const {listImports, listImportsFromMemory} = require('kelvarin');
const [three, scratch, casesFile] = process.argv.slice(2);
const problems = [];
const check = (what, ok) => { if (!ok) problems.push(what); };
const names = (listing) => listing.modules.map((name) => name.toString('latin1')).join(',');
const shape = (listing) => `${names(listing)} ${listing.complete} ${listing.reason}`;
const expect = (what, listing, modules, reason) => {
  const want = `${modules.join(',')} ${reason === null} ${reason}`;
  check(`${what}: ${shape(listing)}, not ${want}`, shape(listing) === want &&
        listing.text.length === listing.modules.length);
};

const image = fs.readFileSync(three);
// The names that the shell wrote into three.exe.
const all = ['A.dll', 'B.dll', 'C.dll'];
const at = (name) => image.indexOf(Buffer.from(name));
const lfanew = image.readUInt32LE(0x3C);
const rows = {};
rows.text = Buffer.from('Not an image: a line of text, long enough to hold every header\n'.repeat(8));
// Cut at 200 bytes too, so that the walk fails: unsigned, it is no image.
rows.unsigned = Buffer.from(image.subarray(0, 200));
rows.unsigned.write('XX', lfanew, 'latin1');
check('the image is signed where the test looks',
      image.toString('latin1', lfanew, lfanew + 4) === 'PE\0\0');
check('e_lfanew leaves the signature inside 200 bytes', lfanew + 4 <= 200);
rows.cut200 = image.subarray(0, 200);
rows.cutInB = image.subarray(0, at('B.dll') + 2);
rows.noSection = Buffer.from(image);
const magic = image.readUInt16LE(lfanew + 0x18);
rows.noSection.writeUInt32LE(0x00F00000, lfanew + 0x18 + (magic === 0x20B ? 0x78 : 0x68));
const file = (name, bytes) => {
  fs.writeFileSync(`${scratch}/${name}`, bytes);
  return `${scratch}/${name}`;
};
// A sparse file of 2 GiB: more than the module's memory can hold.
fs.closeSync(fs.openSync(`${scratch}/two-gib`, 'w'));
fs.truncateSync(`${scratch}/two-gib`, 2 ** 31);
const both = (what, bytes, modules, reason) => {
  expect(`${what}, by name`, listImports(file(what, bytes)), modules, reason);
  expect(`${what}, from memory`, listImportsFromMemory(bytes), modules, reason);
};
both('an image', image, all, null);
both('a text', rows.text, [], 'not-a-pe-image');
both('no PE signature, cut at 200 bytes', rows.unsigned, [], 'not-a-pe-image');
both('cut at 200 bytes', rows.cut200, [], 'cut-short');
both('cut inside B.dll', rows.cutInB, ['A.dll'], 'cut-short');
both('no section holds the import directory', rows.noSection, [], 'no-import-section');
both('empty', Buffer.alloc(0), [], 'empty');
expect('a missing file', listImports(`${scratch}/missing.exe`), [], 'cannot-open');
expect('a FIFO', listImports(`${scratch}/fifo`), [], 'not-a-regular-file');
expect('a directory', listImports(scratch), [], 'not-a-regular-file');
expect('a device', listImports('/dev/null'), [], 'not-a-regular-file');
expect('a file of 2 GiB', listImports(`${scratch}/two-gib`), [], 'too-large');
expect('2 GiB in memory', listImportsFromMemory(Buffer.allocUnsafeSlow(2 ** 31)), [], 'too-large');
expect('2 GiB less 64 KiB in memory, more than is left of the module\'s',
       listImportsFromMemory(Buffer.allocUnsafeSlow(2 ** 31 - 65536)), [], 'too-large');
expect('another form of bytes: an ArrayBuffer', listImportsFromMemory(
  image.buffer.slice(image.byteOffset, image.byteOffset + image.length)), all, null);
expect('another form of bytes: a DataView', listImportsFromMemory(
  new DataView(image.buffer, image.byteOffset, image.length)), all, null);
// A file: URL, as node's fs takes one, each %XX a byte of the name: one
// that is no UTF-8 too. A TypeError for a URL that names no file here.
fs.writeFileSync(Buffer.concat([Buffer.from(`${scratch}/`), Buffer.from([0xFF]), Buffer.from('.exe')]),
                 image);
expect('a file: URL', listImports(require('url').pathToFileURL(three)), all, null);
expect('a file: URL of a name that is no UTF-8',
       listImports(new URL(`file://${scratch}/%FF.exe`)), all, null);
for (const url of ['http://localhost/three.exe', 'file://elsewhere/three.exe', `file://${scratch}/a%2Fb`,
                   `file://${scratch}/a%00b`]) {
  let thrown = null;
  try { listImports(new URL(url)); } catch (error) { thrown = error; }
  check(`a TypeError for ${url}`, thrown instanceof TypeError);
}

// Patches `object[name]` with `patch(real)` while `run` runs.
const patched = (object, name, patch, run) => {
  const real = object[name];
  object[name] = patch(real);
  try { return run(); } finally { object[name] = real; }
};
const growing = file('growing.exe', image);
expect('a file that grows while it is read', patched(fs, 'readSync', (real) => function(...args) {
  fs.appendFileSync(growing, 'x');
  return real.apply(this, args);
}, () => listImports(growing)), [], 'changed');
// The sink's Buffer for the second name cannot be made.
const failingSink = (real) => {
  let made = 0;
  return function(...args) {
    if (types.isAnyArrayBuffer(args[0]) && ++made === 2) throw new Error('no Buffer');
    return real.apply(this, args);
  };
};
expect('a sink that fails, by name', patched(Buffer, 'from', failingSink, () => listImports(three)),
       ['A.dll'], 'stopped');
expect('a sink that fails, from memory',
       patched(Buffer, 'from', failingSink, () => listImportsFromMemory(image)), ['A.dll'], 'stopped');
let inner = [];
const reentering = (call) => (real) => function(...args) {
  inner.push(call());
  return real.apply(this, args);
};
expect('a listing during which another is called, by name',
       patched(fs, 'readSync', reentering(() => listImports(three)), () => listImports(three)),
       all, null);
check('the listings called during it', inner.length > 0);
for (const listing of inner) expect('a listing called during another, by name', listing, [], 'busy');
inner = [];
expect('a listing during which another is called, from memory',
       patched(Buffer, 'from', (real) => function(...args) {
         if (types.isAnyArrayBuffer(args[0])) inner.push(listImportsFromMemory(image));
         return real.apply(this, args);
       }, () => listImportsFromMemory(image)), all, null);
check('the listings called during it, from memory', inner.length === 3);
for (const listing of inner) expect('a listing called during another, from memory', listing, [], 'busy');

// Every real image, from memory: the command's names and status, and the
// reason that the listing by name gives.
const cases = fs.readFileSync(casesFile, 'latin1').trim().split('\n').map((line) => {
  const [path, status, out = ''] = line.split(' ');
  return {path: Buffer.from(path, 'hex'), status, out: Buffer.from(out, 'hex')};
});
for (const c of cases) {
  const listing = listImportsFromMemory(fs.readFileSync(c.path));
  const lines = Buffer.concat(listing.modules.flatMap((name) => [name, Buffer.from('\n')]));
  check(`${c.path} from memory: other names than the command's`, lines.equals(c.out));
  check(`${c.path} from memory: complete ${listing.complete}, status ${c.status}`,
        listing.complete === (c.status === '0'));
  check(`${c.path} from memory: ${listing.reason}, by name ${listImports(c.path).reason}`,
        listing.reason === listImports(c.path).reason);
}

// What must not break the module. Each row runs, then 1,000 listings by
// name and 100 from memory must be complete, and every descriptor the row
// found open is all there is.
const descriptors = () => fs.readdirSync('/proc/self/fd').length;
const open = descriptors();
const thenWhole = (row) => {
  let whole = 0;
  for (let i = 0; i < 1000; ++i) if (shape(listImports(three)) === `${all.join(',')} true null`) ++whole;
  for (let i = 0; i < 100; ++i) if (listImportsFromMemory(image).complete) ++whole;
  check(`after ${row}: ${whole} of 1,100 listings complete`, whole === 1100);
  check(`after ${row}: ${descriptors() - open} descriptors left open`, descriptors() === open);
};
// The stack's end at every depth near it: a listing there gives the names,
// or throws the RangeError of the stack, and nothing else.
function atDepth(n, call) {
  if (n === 0) return call();
  const result = atDepth(n - 1, call);
  return result;
}
// A listing made under n frames: its shape, or the RangeError of the stack.
const outcomeAt = (n, call) => {
  try {
    return shape(atDepth(n, call));
  } catch (error) {
    return error instanceof RangeError ? 'RangeError' : `${error}`;
  }
};
for (const [form, call] of [['by name', () => listImports(three)],
                            ['from memory', () => listImportsFromMemory(image)]]) {
  // Up to where the stack ends, then down a frame at a time, through each
  // place where a listing can meet the end, to 500 listings past it. (The
  // frames' size changes as node compiles them, so the place is found anew.)
  let n = 1000;
  while (outcomeAt(n, call) !== 'RangeError') n += n >> 2;
  const seen = {};
  for (let listed = 0, tries = 0; listed < 500 && tries < 50000; ++tries, --n) {
    const what = outcomeAt(n, call);
    seen[what] = (seen[what] || 0) + 1;
    if (what !== 'RangeError') ++listed;
  }
  const outcomes = Object.keys(seen).sort().join(' | ');
  check(`the stack's end, ${form}: ${outcomes}`,
        outcomes === 'A.dll,B.dll,C.dll true null | RangeError');
  thenWhole(`the stack's end, ${form}`);
}
// An fs that throws in each of the calls that the host makes (the open's
// fs.openSync and fs.fstatSync, the reads, the close, after it closed), or
// throws what is no Error at all; and one whose read throws the RangeError
// of the stack's end, which the caller gets.
const throwing = [
  ['openSync', () => { throw new Error('patched'); }, 'cannot-open'],
  ['fstatSync', () => { throw new Error('patched'); }, 'cannot-open'],
  ['readSync', () => { throw new Error('patched'); }, 'changed'],
  ['readSync', () => { throw null; }, 'changed'],
  ['closeSync', (real, fd) => { real(fd); throw new Error('patched'); }, null],
];
for (const [name, patch, reason] of throwing) {
  let listing = null;
  let thrown = null;
  try {
    listing = patched(fs, name, (real) => (...args) => patch(real, ...args), () => listImports(three));
  } catch (error) {
    thrown = error;
  }
  check(`fs.${name} throwing: ${thrown}`, thrown === null);
  if (listing) expect(`fs.${name} throwing`, listing, reason === null ? all : [], reason);
  thenWhole(`fs.${name} throwing`);
}
let thrown = null;
try {
  patched(fs, 'readSync', () => () => { throw new RangeError('Maximum call stack size exceeded'); },
          () => listImports(three));
} catch (error) {
  thrown = error;
}
check(`fs.readSync throwing a RangeError: ${thrown}`, thrown instanceof RangeError);
thenWhole('fs.readSync throwing a RangeError');

if (problems.length > 0) {
  console.log(problems.slice(0, 20).join('\n'));
  process.exit(1);
}
console.log(`every reason from a row that made it, ${cases.length} images from memory as by the ` +
            'command, the stack\'s end at each depth near it, by name and from memory, ' +
            `${throwing.length + 1} throwing fs`);
JS
mkdir -p "$work/outcomes"
mkfifo "$work/outcomes/fifo"
for node in node "$installed"/tools/node_modules/node*/bin/node; do
  (cd "$work/project" && "$node" api-outcomes.js "$work/three.exe" "$work/outcomes" "$memory_cases" \
    >"$work/api.out" 2>&1) ||
    fail "the API's outcomes under $("$node" --version): $(head -c 3000 "$work/api.out")"
  echo "the API under $("$node" --version): $(cat "$work/api.out")"
done
rm -f "$work/outcomes/two-gib"

# The API opens the name it is given, and never the command line's: a
# program whose one argument node decoded with U+FFFD, and that hands that
# string on, lists the file whose name holds U+FFFD, as its README says.
cat >"$work/project/argument.js" <<'JS'
const listing = require('kelvarin')(process.argv[2]);
process.stdout.write(listing.text.map((name) => name + '\n').join(''));
JS
(cd "$work/project" && node argument.js "$work/odd/"$'\xff'".exe" >"$work/api.out" 2>&1) &&
  "$native" "$work/odd/"$'\xef\xbf\xbd'".exe" | cmp -s - "$work/api.out" ||
  fail "the API given a string that node decoded did not open the name it was given"
echo "the API opens the string it is given, not the command line's bytes"

# The async forms: for each of those files, by a Buffer and by a string,
# and for the same files' bytes in memory, the listing of the synchronous
# forms, whose answers the native tool's were, with its reason; many calls
# at once, each settled with its own listing in the order made; a path's or
# an image's bytes read at the call, whatever the caller does with them
# after, and left to the caller whole; a rejected TypeError for what the
# synchronous forms throw one for, and never a throw; and listings of many
# names, in parts: 200,000 names, and names of 100 KB.
big_names=()
for letter in A B C; do big_names+=("$(head -c 102400 /dev/zero | tr '\0' "$letter").dll"); done
"$build/tests/kelvarin_make_image" importing "$work/big-names.exe" "${big_names[@]}"
cat >"$work/project/async-test.mjs" <<'JS'
import {readFileSync, statSync} from 'fs';
import kelvarin, {listImportsAsync, listImportsFromMemoryAsync} from 'kelvarin';

const problems = [];
const check = (what, ok) => { if (!ok) problems.push(what); };
const paths = readFileSync(process.argv[2], 'latin1').trim().split('\n')
  .map((line) => Buffer.from(line.split(' ')[0], 'hex'));
const [longTable, bigNames] = process.argv.slice(3);
const same = (a, b) =>
  a.complete === b.complete && a.reason === b.reason && a.modules.length === b.modules.length &&
  a.text.length === b.modules.length &&
  b.modules.every((name, i) => Buffer.isBuffer(a.modules[i]) && a.modules[i].equals(name) &&
                   a.text[i] === b.text[i]);
// The promise a call gives, as a rejection where it threw.
const called = (list, ...args) => {
  try {
    return list(...args);
  } catch (error) {
    problems.push(`${list.name}(${args.map(String)}) threw ${error}`);
    return Promise.reject(error);
  }
};

for (const path of paths) {
  const sync = kelvarin(path);
  check(`${path} as a Buffer`, same(await called(listImportsAsync, path), sync));
  const string = path.toString();
  if (Buffer.from(string).equals(path)) {
    check(`${path} as a string`, same(await called(listImportsAsync, string), sync));
  }
}
const images = paths.filter((path) => {
  try { return statSync(path).isFile(); } catch (error) { return false; }
}).map((path) => readFileSync(path));
for (const image of images) {
  const sync = kelvarin.listImportsFromMemory(image);
  const copy = Buffer.from(image);
  const asView = new DataView(copy.buffer, copy.byteOffset, copy.length);
  const listings = await Promise.all([called(listImportsFromMemoryAsync, image),
    called(listImportsFromMemoryAsync, new Uint8Array(image).buffer),
    called(listImportsFromMemoryAsync, asView)]);
  check(`an image of ${image.length} bytes in memory`, listings.every((listing) => same(listing, sync)));
  check('the bytes left whole to the caller', copy.equals(image));
}

// All at once, the paths' and the images' bytes overwritten as soon as the
// calls are made.
const calls = [];
const expected = [];
for (let round = 0; round < 20; ++round) {
  for (const path of paths) {
    const bytes = Buffer.from(path);
    calls.push(called(listImportsAsync, bytes));
    expected.push(kelvarin(path));
    bytes.fill(0x78);
  }
  for (const image of images) {
    const bytes = Buffer.from(image);
    calls.push(called(listImportsFromMemoryAsync, bytes));
    expected.push(kelvarin.listImportsFromMemory(image));
    bytes.fill(0);
  }
}
const order = [];
calls.forEach((call, i) => call.then(() => order.push(i)));
const listings = await Promise.all(calls);
check('many at once, each its own listing', listings.every((listing, i) => same(listing, expected[i])));
check('many at once, settled in the order made', order.every((i, at) => i === at));

const long = await called(listImportsAsync, longTable);
check('200,000 names', long.complete && long.modules.length === 200000 &&
      long.text.every((name) => name === 'KERNEL32.dll'));
const big = await called(listImportsAsync, bigNames);
check('names of 100 KB', big.complete && big.text.length === 3 &&
      big.text.every((name, i) => name === 'ABC'[i].repeat(102400) + '.dll'));

const bad = [[listImportsAsync], [listImportsAsync, undefined], [listImportsAsync, null],
             [listImportsAsync, 42], [listImportsAsync, {}], [listImportsAsync, 'a\0b'],
             [listImportsAsync, Buffer.from('a\0b')], [listImportsAsync, '\ud800.exe'],
             [listImportsAsync, 'a', 'b'], [listImportsFromMemoryAsync],
             [listImportsFromMemoryAsync, 'hello.exe'], [listImportsFromMemoryAsync, 42],
             [listImportsFromMemoryAsync, new Uint8Array(4), new Uint8Array(4)]];
for (const [list, ...args] of bad) {
  let rejected = null;
  await called(list, ...args).catch((error) => { rejected = error; });
  check(`a rejected TypeError for ${list.name}(${args.map(String)})`, rejected instanceof TypeError);
}
if (problems.length > 0) {
  console.log(problems.slice(0, 20).join('\n'));
  process.exit(1);
}
console.log(`${paths.length} files, ${images.length} images, ${calls.length} calls at once, ` +
            `${bad.length} bad arguments`);
JS
for node in node "$installed"/tools/node_modules/node*/bin/node; do
  (cd "$work/project" && timeout 300 "$node" async-test.mjs "$api_cases" "$work/long-table.exe" \
    "$work/big-names.exe" >"$work/api.out" 2>&1) ||
    fail "the async API under $("$node" --version): $(head -c 2000 "$work/api.out")"
  echo "the async API under $("$node" --version): $(cat "$work/api.out")"
done

# Near the stack's end, as a deep recursion reaches it: a call at each of the
# last frames, the package loaded and its module made before, or loaded
# before, or first required there, throws nothing but the RangeError that
# any call there throws, and nothing is written on standard error, then or
# at the exit.
cat >"$work/project/deep.js" <<'JS'
const [image, made] = process.argv.slice(2);
// Loaded at the stack's end too, where the package is first required there.
const load = () => require('kelvarin');
if (made !== 'required') load();
if (made === 'made') load()(image);
const thrown = new Map();
const note = (error) => {
  const kind = error.constructor === RangeError ? 'RangeError' : `${error.constructor.name}: ${error.message}`;
  thrown.set(kind, (thrown.get(kind) || 0) + 1);
};
const promises = [];
let bottom = -1;
function down(depth) {
  try {
    down(depth + 1);
  } catch (error) {
    if (bottom < 0) bottom = depth;
  }
  if (bottom - depth < 300) {
    for (const call of [() => load()(image), () => promises.push(load().listImportsAsync(image))]) {
      try {
        call();
      } catch (error) {
        note(error);
      }
    }
  }
}
for (let round = 0; round < 3; ++round) {
  bottom = -1;
  down(0);
}
// What the async calls that were made give, once the stack has unwound.
Promise.allSettled(promises).then((settled) => {
  for (const {status, reason} of settled) if (status === 'rejected') note(reason);
  const other = [...thrown.keys()].filter((kind) => kind !== 'RangeError');
  console.log(other.length === 0 ? 'only RangeError' : other.join('; ').slice(0, 1000));
});
JS
for node in node "$installed"/tools/node_modules/node*/bin/node; do
  for made in made loaded required; do
    (cd "$work/project" && timeout 120 "$node" deep.js "$work/images/hello.exe" "$made" >"$work/deep.out" 2>"$work/deep.err") ||
      fail "near the stack's end under $("$node" --version) ($made): $(head -c 300 "$work/deep.out")"
    [ "$(cat "$work/deep.out")" = "only RangeError" ] && [ ! -s "$work/deep.err" ] ||
      fail "near the stack's end under $("$node" --version), the module $made: $(head -c 500 "$work/deep.out"), $(wc -c <"$work/deep.err") bytes on standard error: $(head -c 300 "$work/deep.err")"
  done
done
echo "near the stack's end: a RangeError, and nothing on standard error"

# The TypeScript declarations, with the pinned TypeScript, strictly and with
# the package's own file checked: the README's examples (the JavaScript ones
# under checkJs), a program that uses the whole API as they describe it and
# one that uses node's own types with it, in an ESM package and in a
# CommonJS one, under each module mode that a program may choose; and the
# API's program again with nothing but the declarations and the language's
# library, no node types, no DOM. Each @ts-expect-error there is a use the
# declarations must refuse. What the rows marked run emit runs as the
# command does.
# Both of TypeScript's compilers: the one written in TypeScript (5.9) and the
# native one (7), which no longer has the node10 resolution.
compilers=("5.9|$installed/tools/node_modules/typescript/bin/tsc"
  "7|$installed/tools/node_modules/typescript7/bin/tsc")
node_types=(--typeRoots "$installed/tools/node_modules/@types" --types node)
mkdir -p "$work/project/ts/esm" "$work/project/ts/cjs"
echo '{"type": "module"}' >"$work/project/ts/esm/package.json"
echo '{"type": "commonjs"}' >"$work/project/ts/cjs/package.json"
cat >"$work/project/ts/api.ts" <<'TS'
// The whole API as its declarations describe it, with nothing but them and
// the language's own library: each @ts-expect-error is a use they refuse.
import listImports, {
  listImports as named, listImportsAsync, listImportsFromMemory, listImportsFromMemoryAsync,
  type Listing, type ListingReason,
} from 'kelvarin';

const image = new Uint8Array(64);
const listings: Listing[] = [
  listImports('hello.exe'), named(image), listImportsFromMemory(image),
  listImportsFromMemory(image.buffer), listImportsFromMemory(new DataView(image.buffer)),
  listImports.listImportsFromMemory(new Uint16Array(8)),
];
const first: Uint8Array | undefined = listings[0].modules[0];
const text: string | null | undefined = listings[0].text[0];
const complete: boolean = listings[0].complete;
const reasons: (ListingReason | null)[] = listings.map((listing) => listing.reason);
const promised: Promise<Listing>[] = [
  listImportsAsync('hello.exe'), listImportsAsync(image), listImportsFromMemoryAsync(image.buffer),
  listImports.listImportsAsync('hello.exe'), listImports.listImportsFromMemoryAsync(image),
];
// Exactly the reasons that a listing gives, no more and no fewer.
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
const exact: Same<ListingReason, 'cannot-open' | 'not-a-regular-file' | 'empty' | 'too-large' |
  'not-a-pe-image' | 'cut-short' | 'no-import-section' | 'endless' | 'changed' | 'stopped' |
  'busy'> = true;
// @ts-expect-error: a number is no path
listImports(42);
// @ts-expect-error: a string is no image
listImportsFromMemory('hello.exe');
// @ts-expect-error: one argument
listImports('a.exe', 'b.exe');
// @ts-expect-error: the names are read-only
listings[0].modules.push(image);
// @ts-expect-error: and so is every field
listings[0].complete = true;
// @ts-expect-error: a promise is no listing
const notYet: Listing = listImportsAsync('hello.exe');
// @ts-expect-error: a reason is one of a listing's, not any string
const made: ListingReason = 'unknown';
export {first, text, complete, reasons, promised, exact, notYet, made};
TS
cat >"$work/project/ts/node.ts" <<'TS'
// With node's types: a name is node's Buffer, and a path may be its URL.
import {pathToFileURL} from 'url';
import listImports, {listImportsAsync, type Listing} from 'kelvarin';

const listing: Listing = listImports(pathToFileURL('hello.exe'));
const name: Buffer | undefined = listing.modules[0];
const same: boolean = name !== undefined && name.equals(Buffer.from('KERNEL32.dll'));
const promised: Promise<Listing> = listImportsAsync(new URL('file:///hello.exe'));
export {same, promised};
TS
for kind in esm cjs; do
  cp "$work/project/ts/api.ts" "$work/project/ts/node.ts" "$work/project/ts/examples/"* "$work/project/ts/$kind/"
done
# Each row: its name, its package (esm or cjs), whether its build runs, the
# README's examples that it compiles, and its module options. The JavaScript
# examples are CommonJS, which an ESM package's .js is not; `import x =
# require` is for a CommonJS output, which module esnext is not.
ts_rows=(
  "nodenext, ESM|esm|run|list.ts list.cts imports.mjs|--module nodenext"
  "nodenext, CommonJS|cjs|run|list.ts list.cts imports.mjs imports.js imports-async.js|--module nodenext"
  "node16, ESM|esm|-|list.ts list.cts imports.mjs|--module node16"
  "node16, CommonJS|cjs|-|list.ts list.cts imports.mjs imports.js imports-async.js|--module node16"
  "bundler|esm|-|list.ts imports.mjs imports.js imports-async.js|--module esnext --moduleResolution bundler"
  "bundler, preserve|esm|-|list.ts list.cts imports.mjs imports.js imports-async.js|--module preserve"
  "commonjs, node10|cjs|run|list.ts list.cts imports.js imports-async.js|--module commonjs --moduleResolution node10 --esModuleInterop"
  "commonjs, node10, no interop|cjs|run|list.ts list.cts imports.js imports-async.js|--module commonjs --moduleResolution node10"
)
"$native" "$work/images/hello.exe" >"$work/native.out"
cp "$work/images/hello.exe" "$work/project/hello.exe"
for compiler in "${compilers[@]}"; do
  IFS='|' read -r version tsc <<<"$compiler"
  for row in "${ts_rows[@]}"; do
    IFS='|' read -r name kind run examples options <<<"$row"
    [ "$version" = 5.9 ] || [[ $options != *node10* ]] || continue
    read -ra options <<<"$options"
    read -ra examples <<<"$examples"
    out=(--noEmit)
    [ "$run" = - ] || { rm -rf "$work/project/ts/$kind/built"; out=(--outDir built); }
    common=(--strict --target es2022 --allowJs --checkJs "${options[@]}")
    (cd "$work/project/ts/$kind" &&
      node "$tsc" "${common[@]}" "${out[@]}" "${node_types[@]}" api.ts node.ts "${examples[@]}" &&
      node "$tsc" "${common[@]}" --noEmit --lib es2022 api.ts) >"$work/tsc.out" 2>&1 ||
      fail "TypeScript $version, $name: $(head -c 3000 "$work/tsc.out")"
    if [ "$run" = run ]; then
      for built in "$work/project/ts/$kind/built/list.js" "$work/project/ts/$kind/built/list.cjs"; do
        [ -e "$built" ] || continue
        status=0
        (cd "$work/project" && timeout 60 node "$built" >"$work/ts.out" 2>&1) || status=$?
        [ "$status" = 0 ] && cmp -s "$work/native.out" "$work/ts.out" ||
          fail "TypeScript $version, $name: its build of ${built##*/} gives status $status, $(head -c 300 "$work/ts.out")"
      done
    fi
    echo "TypeScript $version, $name: the examples and the API compile, with node's types and without"
  done
done
