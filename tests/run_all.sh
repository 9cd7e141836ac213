#!/usr/bin/env bash
# Every test suite, in the order CI runs them, each build from its CMake
# preset with warnings as errors:
#   1. the Windows builds (32- and 64-bit), their unit tests under wine;
#   2. the native build: unit tests, end-to-end tests of the tool, the same
#      end-to-end tests under memcheck and against both Windows builds under
#      wine, property tests over real images, and the README's examples;
#   3. the whole native suite again under AddressSanitizer and UBSan;
#   4. the fuzz target for a bounded time, failing on any finding;
#   5. the release: the .deb (lintian included) and both Windows ZIPs;
#   6. the release again from two clean clones, which must agree byte for
#      byte;
#   7. the million-descriptor table: linear time, constant memory.
# Needs the packages that .ci/install-packages installs. Wine runs in each
# build folder's own prefix, never in ~/.wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
step() { printf '\n==== %s\n' "$*"; }
build_and_test() {
  cmake --preset "$1" -DKELVARIN_WERROR=ON
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs"
}

step "Windows builds and their unit tests under wine"
build_and_test win32
build_and_test win64

step "Native build and tests, end-to-end against the Windows builds too"
build_and_test release-with-windows

step "The native suite under AddressSanitizer and UndefinedBehaviorSanitizer"
build_and_test sanitize

step "Fuzzing: a million inputs or two minutes, whichever comes first"
cmake --preset fuzz -DKELVARIN_WERROR=ON
cmake --build --preset fuzz -j "$jobs"
rm -rf build-fuzz/seeds build-fuzz/findings
mkdir -p build-fuzz/corpus build-fuzz/findings
build/tests/kelvarin_make_image seeds build-fuzz/seeds
if ! build-fuzz/fuzz/kelvarin_fuzz -runs=1000000 -max_total_time=120 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/findings/ build-fuzz/corpus build-fuzz/seeds \
  >build-fuzz/fuzz.log 2>&1 || [ -n "$(ls build-fuzz/findings)" ]; then
  tail -50 build-fuzz/fuzz.log
  echo "fuzzing found an input that breaks the listing; keep it in fuzz/regressions as hex:"
  ls build-fuzz/findings
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' build-fuzz/fuzz.log

step "The release and its packages"
bash tools/release.sh
bash tests/packaging.sh build

step "The release again, from two clean clones in two folders"
bash tests/reproducible.sh

step "A million-entry descriptor table"
bash bench/long_table.sh build

printf '\n==== all suites passed\n'
