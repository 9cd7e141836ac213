#!/usr/bin/env bash
# Every test suite, in the order CI runs them:
#   1. the Windows builds (32- and 64-bit), their unit tests under wine;
#   2. the native build with warnings as errors: unit tests, end-to-end tests
#      of the tool, the same end-to-end tests under memcheck and against both
#      Windows builds under wine, and property tests over real images;
#   3. the whole native suite again under AddressSanitizer and UBSan;
#   4. the fuzz target for a bounded time, failing on any finding;
#   5. the install tree, the .deb and the Windows ZIP;
#   6. the million-descriptor table: linear time, constant memory.
# Needs the packages that .ci/run installs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
root=$PWD
step() { printf '\n==== %s\n' "$*"; }

step "Windows builds and their unit tests under wine"
WINEDEBUG=-all wineboot --init >/dev/null 2>&1 || true
wineserver -w || true
for arch in 32:i686 64:x86_64; do
  dir=build-win${arch%%:*}
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/${arch#*:}-w64-mingw32.cmake" \
    -DKELVARIN_WERROR=ON
  cmake --build "$dir" -j "$jobs"
  WINEDEBUG=-all ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done

step "Native build and tests, end-to-end against the Windows builds too"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKELVARIN_WERROR=ON \
  -DKELVARIN_WINDOWS_TOOLS="$root/build-win32/kelvarin.exe;$root/build-win64/kelvarin.exe"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

step "The native suite under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARIN_SANITIZE=ON \
  -DKELVARIN_WERROR=ON
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

step "Fuzzing: a million inputs or two minutes, whichever comes first"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKELVARIN_FUZZ=ON -DBUILD_TESTING=OFF \
  -DKELVARIN_WERROR=ON
cmake --build build-fuzz -j "$jobs"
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

step "Install tree and packages"
bash tests/packaging.sh build build-win32

step "A million-entry descriptor table"
bash bench/long_table.sh build

printf '\n==== all suites passed\n'
