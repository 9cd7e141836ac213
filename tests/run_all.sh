#!/usr/bin/env bash
# Every test suite, in the order CI runs them, each build from its CMake
# preset with warnings as errors:
#   1. the Windows builds (32- and 64-bit), their unit tests under wine;
#   2. the native build: unit tests, end-to-end tests of the tool, the same
#      end-to-end tests under memcheck and against both Windows builds under
#      wine, property tests over real images, and the README's examples;
#   3. the whole native suite again under AddressSanitizer and UBSan, and
#      built with clang; clang-format and clang-tidy over the sources;
#   4. the other Linux hosts (i386, armhf, arm64, s390x, ppc64el, riscv64),
#      cross-built, their tests under qemu, side by side;
#   5. the fuzz target on every core for two minutes, failing on any
#      finding;
#   6. the release: the .deb (lintian included), both Windows ZIPs and the
#      Linux archives;
#   7. the release again from two clean clones, which must agree byte for
#      byte;
#   8. the million-descriptor table: linear time, constant memory.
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

step "The native suite built with clang, and the sources checked"
build_and_test clang
bash tools/check_sources.sh

step "The other Linux hosts, cross-built, their tests under qemu"
bash tests/shell/other_hosts.sh

step "Fuzzing: two minutes on every core, with the format's dictionary"
cmake --preset fuzz -DKELVARIN_WERROR=ON
cmake --build --preset fuzz -j "$jobs"
rm -rf build-fuzz/seeds build-fuzz/findings
mkdir -p build-fuzz/corpus build-fuzz/findings
build/tests/kelvarin_make_image seeds build-fuzz/seeds
# -fork runs one fuzzing process per core and stops at the first finding;
# its status says whether there was one.
if ! build-fuzz/fuzz/kelvarin_fuzz -fork="$jobs" -max_total_time=120 -dict=fuzz/pe.dict \
  -artifact_prefix=build-fuzz/findings/ build-fuzz/corpus build-fuzz/seeds \
  >build-fuzz/fuzz.log 2>&1 || [ -n "$(ls build-fuzz/findings)" ]; then
  tail -50 build-fuzz/fuzz.log
  echo "fuzzing found an input that breaks the listing; keep it in fuzz/regressions as hex:"
  ls build-fuzz/findings
  exit 1
fi
# The fork's last progress line counts every process's inputs.
grep -E '^#[0-9]+: ' build-fuzz/fuzz.log | tail -1
echo "total executions: $(grep -oE '^#[0-9]+' build-fuzz/fuzz.log | tail -1 | tr -d '#')"

step "The release and its packages"
bash tools/release.sh
bash tests/shell/packaging.sh build

step "The release again, from two clean clones in two folders"
bash tests/shell/reproducible.sh

step "A million-entry descriptor table"
bash bench/long_table.sh build

printf '\n==== all suites passed\n'
