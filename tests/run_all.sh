#!/usr/bin/env bash
# Every test suite, in the order CI runs them, each build from its CMake
# preset with warnings as errors:
#   1. the quick loop, as a contributor runs it;
#   2. the Windows builds (32- and 64-bit), their unit tests under wine;
#   3. the native build: unit tests, end-to-end tests of the tool, the same
#      end-to-end tests under memcheck and against both Windows builds under
#      wine, property tests over real images, and the documents' examples;
#   4. the native suite again under AddressSanitizer and UBSan;
#   5. the native suite built with clang; clang-format and clang-tidy over
#      the sources;
#   6. the other Linux hosts (tools/linux_hosts.sh), cross-built, their
#      tests under qemu, side by side;
#   7. the fuzz target on every core for two minutes, failing on any finding;
#   8. the release: the .deb (lintian included), both Windows ZIPs, the
#      Linux archives, the npm package and the page;
#   9. the npm package's kelvarin against the native tool, and the page in
#      headless Chromium, from disk and from a local server;
#  10. the release again from two clean clones, which must agree byte for
#      byte;
#  11. the million-descriptor table: linear time, constant memory.
# At the end, and at the first step that fails, one line per step with its
# result and time, then every test that skipped, with why.
#
# Usage: [JOBS=N] tests/run_all.sh     (JOBS: how many cores every step may
# use; all of them by default.) Needs the packages that .ci/install-packages
# installs. Wine runs in each build folder's own prefix, never in ~/.wine.
set -uo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
# Every build and every CTest run takes its parallelism from JOBS, the
# presets' own too.
export JOBS CTEST_PARALLEL_LEVEL=$JOBS CMAKE_BUILD_PARALLEL_LEVEL=$JOBS

steps=()
passed=0
failed=0
build_dirs=()
summary() {
  printf '\n==== summary (JOBS=%s)\n' "$JOBS"
  printf '%s\n' "${steps[@]}"
  printf 'steps: %d passed, %d failed\n' "$passed" "$failed"
  local skipped
  skipped=$(for dir in "${build_dirs[@]}"; do bash tests/shell/skipped.sh "$dir"; done)
  if [ -n "$skipped" ]; then
    printf '\n==== skipped, and why\n%s\n' "$skipped"
  fi
}
# Runs one step, shown as it goes; stops the run at the first that fails.
step() {
  local name=$1
  shift
  printf '\n==== %s\n' "$name"
  local start=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    steps+=("$(printf 'ok      %4ss  %s' $((SECONDS - start)) "$name")")
  else
    failed=$((failed + 1))
    steps+=("$(printf 'FAILED  %4ss  %s' $((SECONDS - start)) "$name")")
    summary
    printf '\n==== failed: %s\n' "$name"
    exit 1
  fi
}
build_and_test() {
  local log
  log=$(mktemp)
  cmake --preset "$1" -DKELVARIN_WERROR=ON | tee "$log" || return 1
  build_dirs+=("$(sed -n 's/^-- Build files have been written to: //p' "$log")")
  rm -f "$log"
  cmake --build --preset "$1" -j "$JOBS" && ctest --preset "$1" -j "$JOBS"
}
windows() { build_and_test win32 && build_and_test win64; }
clang_and_sources() { build_and_test clang && bash tools/check_sources.sh; }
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
release() { bash tools/release.sh && bash tests/shell/packaging.sh build; }
# The release's npm package against the native tool, and its page in
# Chromium, unpacked as a user unpacks it; the page's screenshots are kept
# in build-logs/web for a person to look at.
webassembly() {
  local version page
  version=$(sed -n 's/^project(kelvarin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  bash tests/shell/npm_package.sh "dist/kelvarin-$version.tgz" build || return 1
  page=$(mktemp -d)
  unzip -q -d "$page" "dist/kelvarin-$version-web.zip" &&
    /usr/bin/python3 tests/web/page_test.py "$page/kelvarin-$version-web" build/kelvarin \
      build/sample build-logs/web &&
    echo "the page's screenshots: $(ls build-logs/web/*.png | tr '\n' ' ')"
  local status=$?
  rm -rf "$page"
  return "$status"
}
quick_loop() { cmake --workflow --preset quick; }

# The quick loop first: the native build that follows runs every test in the
# same folder, and its record of them is the one the summary reads.
step "The quick loop" quick_loop
step "Windows builds and their unit tests under wine" windows
step "Native build and tests, end-to-end against the Windows builds too" \
  build_and_test release-with-windows
step "The native suite under AddressSanitizer and UndefinedBehaviorSanitizer" \
  build_and_test sanitize
step "The native suite built with clang, and the sources checked" clang_and_sources
step "The other Linux hosts, cross-built, their tests under qemu" bash tests/shell/other_hosts.sh
for arch in $(source tools/linux_hosts.sh && echo "${linux_hosts[@]}"); do
  build_dirs+=("$PWD/build-linux-$arch")
done
step "Fuzzing: two minutes on every core, with the format's dictionary" fuzz
step "The release and its packages" release
step "WebAssembly: the npm package against the native tool, the page in Chromium" webassembly
step "The release again, from two clean clones in two folders" bash tests/shell/reproducible.sh
step "A million-entry descriptor table" bash bench/long_table.sh build

summary
printf '\n==== all suites passed\n'
