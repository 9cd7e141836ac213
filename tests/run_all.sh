#!/usr/bin/env bash
# Every test suite, in the order CI runs them, each build from its CMake
# preset with warnings as errors:
#   1. the quick loop, as a contributor runs it;
#   2. the Windows builds (32- and 64-bit), and their unit tests under wine;
#   3. the native build, and its tests: unit tests, end-to-end tests of the
#      tool, the same end-to-end tests under memcheck and against both
#      Windows builds under wine, property tests over real images, and the
#      documents' examples;
#   4. the native suite again under AddressSanitizer and UBSan;
#   5. the native suite built with clang; clang-format and clang-tidy over
#      the sources;
#   6. the other Linux hosts (tools/linux_hosts.sh), cross-built, their
#      tests under qemu's user mode and, for the hosts that qemu's user mode
#      cannot show the guard on, the unit tests under the host's own kernel,
#      side by side;
#   7. powerpc's unit tests under a kernel built from Debian's sources: only
#      when asked, with POWERPC_KERNEL=1 (it takes minutes);
#   8. the fuzz target for two minutes, one process on each of JOBS cores,
#      failing on any finding;
#   9. the release: the .deb (lintian included), both Windows ZIPs, the
#      Linux archives, the npm package and the page; then what they hold;
#  10. the npm package's kelvarin against the native tool, its API, the
#      native build's CLI suite against it under node 18, 20 and 22, and
#      the page in headless Chromium, from disk and from a local server;
#  11. the Python package: the release's wheel in fresh venvs, its tests
#      with pytest against the native tool, the README's Python examples,
#      a Dask cluster of worker processes on this machine among them;
#  12. the release again from two clean clones, which must agree byte for
#      byte, the first in a folder whose name holds a blank and a letter
#      that is not ASCII, where the Windows unit tests run too;
#  13. the million-descriptor table: linear time, constant memory.
# A step that fails does not stop the run: every step runs whose needs are
# met. What a step needs from an earlier one it names, and a step whose need
# was not made in this run (its step failed, or did not run) does not run
# either, so that nothing is tested on what an earlier run left behind. At
# the end, every test that skipped, with why, then one line per step with
# its result and time; the status is 1 if any step failed, and each failed
# step says how to run it alone.
#
# Usage: [JOBS=N] [POWERPC_KERNEL=1] tests/run_all.sh [--only NAME]
#   JOBS: how many cores every step may use; by default as many as nproc
#   counts, which are those this process may run on (2 under taskset -c 0,1).
#   --only NAME: only the step of that name, or the steps that a pattern
#   names ('Fuzzing*'), taking what they need as made by an earlier run (its
#   build folders as they are).
# Needs the packages that .ci/install-packages installs, and the network at
# each run: Debian's archive (kernels, apt-get download) and the npm
# registry (node releases and TypeScript, npm ci). Wine runs in each build
# folder's own prefix, never in ~/.wine.
set -uo pipefail
cd "$(dirname "$0")/.."
only=""
if [ "${1:-}" = --only ] && [ -n "${2:-}" ]; then
  only=$2
elif [ $# -gt 0 ]; then
  echo "usage: [JOBS=N] [POWERPC_KERNEL=1] tests/run_all.sh [--only NAME]" >&2
  exit 2
fi
JOBS=${JOBS:-$(nproc)}
# Every build and every CTest run takes its parallelism from JOBS, the
# presets' own too.
export JOBS CTEST_PARALLEL_LEVEL=$JOBS CMAKE_BUILD_PARALLEL_LEVEL=$JOBS

steps=()
passed=0
failed=0
not_run=0
declare -A made=()
# The build folders whose tests ran in this run, for the skipped tests.
build_dirs=()
# The skipped tests first, however many, so that the table of steps is
# what the run ends with.
summary() {
  local skipped
  skipped=$(for dir in "${build_dirs[@]}"; do bash tests/shell/skipped.sh "$dir"; done)
  if [ -n "$skipped" ]; then
    printf '\n==== skipped, and why\n%s\n' "$skipped"
  fi
  printf '\n==== summary (JOBS=%s)\n' "$JOBS"
  printf '%s\n' "${steps[@]}"
  [ "$not_run" = 0 ] || printf 'not run, for want of what a failed step makes: %d\n' "$not_run"
  printf 'steps: %d passed, %d failed\n' "$passed" "$failed"
}
# How to run the step NAME alone, as the run ran it.
alone() {
  printf "JOBS=%s bash tests/run_all.sh --only '%s'" "$JOBS" "${1//\'/\'\\\'\'}"
}
# step NAME [--needs=THING]... [--makes=THING]... COMMAND...
# Runs one step, shown as it goes, if every THING that it needs was made in
# this run; what it makes is made if it passes. Under --only, a step that
# it does not name is left out, and one that it names runs whatever it needs.
step() {
  local name=$1 needs=() makes=() need thing
  shift
  while [[ $1 == --needs=* || $1 == --makes=* ]]; do
    case $1 in
      --needs=*) needs+=("${1#*=}") ;;
      --makes=*) makes+=("${1#*=}") ;;
    esac
    shift
  done
  if [ -n "$only" ]; then
    # shellcheck disable=SC2053 # a pattern, as the usage says
    [[ $name == $only ]] || return 0
    needs=()
  fi
  printf '\n==== %s\n' "$name"
  for need in "${needs[@]}"; do
    if [ "${made[$need]:-}" != yes ]; then
      echo "not run: needs $need"
      not_run=$((not_run + 1))
      steps+=("$(printf 'not run         %s: needs %s' "$name" "$need")")
      return
    fi
  done
  local start=$SECONDS status=ok
  if "$@"; then
    passed=$((passed + 1))
  else
    status=FAILED
    failed=$((failed + 1))
    printf '\n==== failed: %s\n==== to run it alone: %s\n' "$name" "$(alone "$name")"
  fi
  for thing in "${makes[@]}"; do
    [ "$status" = ok ] && made[$thing]=yes || made[$thing]=no
  done
  steps+=("$(printf '%-7s %5ss  %s' "$status" $((SECONDS - start)) "$name")")
  [ "$status" = ok ] || steps+=("$(printf '%14s  alone: %s' '' "$(alone "$name")")")
}
# step_if_asked VARIABLE NAME ...: a step that runs only when VARIABLE is 1,
# and is shown as not asked for otherwise.
step_if_asked() {
  local variable=$1 name=$2
  shift
  if [ "${!variable:-}" = 1 ]; then
    step "$@"
  elif [ -z "$only" ] || [[ $name == $only ]]; then
    steps+=("$(printf 'not asked       %s: runs with %s=1' "$name" "$variable")")
  fi
}

# PRESET's configure and build; its folder is recorded for the summary's
# skipped tests, which are then this run's or none.
build() {
  local log dir
  log=$(mktemp)
  cmake --preset "$1" -DKELVARIN_WERROR=ON | tee "$log" || { rm -f "$log"; return 1; }
  dir=$(sed -n 's/^-- Build files have been written to: //p' "$log")
  rm -f "$log"
  rm -f "$dir"/Testing/Temporary/LastTest*.log
  build_dirs+=("$dir")
  cmake --build --preset "$1"
}
run_tests() { ctest --preset "$1"; }
build_and_test() { build "$1" && run_tests "$1"; }
# The native build's tests, but those of the Windows builds, which need
# them; then those alone.
# The first run's log is kept for the summary's skipped tests, which the
# second's would replace.
native_tests() {
  local status=0
  # (Not the npm package's, which the WebAssembly step installs and runs.)
  ctest --preset release-with-windows --label-exclude '^(wine|npm)$' || status=1
  mv build/Testing/Temporary/LastTest.log build/Testing/Temporary/LastTest-native.log
  return "$status"
}
native_tests_under_wine() {
  ctest --preset release-with-windows --label-regex wine --no-tests=error
}
# Both of each, even when the first fails.
windows_builds() {
  local status=0
  build win32 || status=1
  build win64 || status=1
  return "$status"
}
windows_tests() {
  local status=0
  run_tests win32 || status=1
  run_tests win64 || status=1
  return "$status"
}
clang_and_sources() { build_and_test clang && bash tools/check_sources.sh; }
other_hosts() {
  local arch
  for arch in $(source tools/linux_hosts.sh && echo "${linux_hosts[@]}"); do
    build_dirs+=("$PWD/build-linux-$arch")
  done
  bash tests/shell/other_hosts.sh
}
fuzz() {
  cmake --preset fuzz -DKELVARIN_WERROR=ON && cmake --build --preset fuzz -j "$JOBS" || return 1
  rm -rf build-fuzz/seeds build-fuzz/findings
  mkdir -p build-fuzz/corpus build-fuzz/findings
  build/tests/kelvarin_make_image seeds build-fuzz/seeds || return 1
  # -fork runs one fuzzing process per core and stops at the first finding;
  # its status says whether there was one.
  if ! build-fuzz/fuzz/kelvarin_fuzz -fork="$JOBS" -max_total_time=120 -dict=fuzz/pe.dict \
    -artifact_prefix=build-fuzz/findings/ build-fuzz/corpus build-fuzz/seeds \
    >build-fuzz/fuzz.log 2>&1 || [ -n "$(ls build-fuzz/findings)" ]; then
    tail -50 build-fuzz/fuzz.log
    echo "fuzzing found an input that breaks the listing; keep it in fuzz/regressions as hex:"
    ls build-fuzz/findings
    return 1
  fi
  # The fork's last progress line counts every process's inputs.
  grep -E '^#[0-9]+: ' build-fuzz/fuzz.log | tail -1
  echo "total executions: $(grep -oE '^#[0-9]+' build-fuzz/fuzz.log | tail -1 | tr -d '#')"
}
release() { bash tools/release.sh; }
packages() { bash tests/shell/packaging.sh build; }
# The native build's CLI suite against the npm package that npm_package.sh
# installed into it, under each node: the build is told where, and its
# tests labelled npm are run. The log of the folder's last run (the wine
# suites') is kept, and this one's beside it, for the summary.
npm_cli_tests() {
  local logs=build/Testing/Temporary status=0
  cmake -B build -DKELVARIN_NPM_INSTALLED="$PWD/build/npm-installed" >/dev/null &&
    cmake --build build || return 1
  [ ! -e "$logs/LastTest.log" ] || mv "$logs/LastTest.log" "$logs/LastTest-before-npm.log"
  ctest --test-dir build --label-regex '^npm$' --output-on-failure --no-tests=error || status=1
  mv "$logs/LastTest.log" "$logs/LastTest-npm.log"
  [ ! -e "$logs/LastTest-before-npm.log" ] || mv "$logs/LastTest-before-npm.log" "$logs/LastTest.log"
  return "$status"
}
# The release's npm package against the native tool, and its page in
# Chromium, unpacked as a user unpacks it; the page's screenshots are kept
# in build-logs/web for a person to look at.
webassembly() {
  local version page
  version=$(bash tools/version.sh) || return 1
  bash tests/shell/npm_package.sh "dist/kelvarin-$version.tgz" build || return 1
  npm_cli_tests || return 1
  page=$(mktemp -d)
  unzip -q -d "$page" "dist/kelvarin-$version-web.zip" &&
    /usr/bin/python3 tests/web/page_test.py "$page/kelvarin-$version-web" build/kelvarin \
      build/tests/kelvarin_make_image build/sample build-logs/web &&
    echo "the page's screenshots: $(ls build-logs/web/*.png | tr '\n' ' ')"
  local status=$?
  rm -rf "$page"
  return "$status"
}
python_package() { bash tests/shell/python_package.sh dist/kelvarin-*-abi3-*.whl build; }
quick_loop() { cmake --workflow --preset quick; }

# The quick loop first: the native build that follows runs every test in the
# same folder, and its record of them is the one the summary reads.
step "The quick loop" quick_loop
step "The Windows builds" --makes="the Windows builds" windows_builds
step "The Windows unit tests under wine" --needs="the Windows builds" windows_tests
step "The native build" --makes="the native build" build release-with-windows
step "The native tests" --needs="the native build" native_tests
step "The native end-to-end tests against the Windows builds, under wine" \
  --needs="the native build" --needs="the Windows builds" native_tests_under_wine
step "The native suite under AddressSanitizer and UndefinedBehaviorSanitizer" \
  build_and_test sanitize
step "The native suite built with clang, and the sources checked" clang_and_sources
step "The other Linux hosts, cross-built, their tests under qemu and under their own kernels" \
  other_hosts
step_if_asked POWERPC_KERNEL "powerpc's unit tests under a kernel built from Debian's sources" \
  bash tests/shell/powerpc_kernel.sh
step "Fuzzing: two minutes, one process on each of the JOBS cores, with the format's dictionary" \
  --needs="the native build" fuzz
step "The release" --makes="the release" release
step "What the release's packages hold" --needs="the release" --needs="the native build" packages
step "WebAssembly: the npm package against the native tool and the CLI suite, the page in Chromium" \
  --needs="the release" --needs="the native build" webassembly
step "The Python package: the release's wheel in fresh venvs, its tests with pytest" \
  --needs="the release" --needs="the native build" python_package
step "The release again, from two clean clones in two folders, and the Windows unit tests in one" \
  bash tests/shell/reproducible.sh
step "A million-entry descriptor table" --needs="the native build" bash bench/long_table.sh build

summary
if [ "$failed" != 0 ]; then
  printf '\n==== %d of the steps failed\n' "$failed"
  exit 1
fi
printf '\n==== all suites passed\n'
