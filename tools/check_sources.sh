#!/usr/bin/env bash
# The sources as CI holds them: every C and C++ file formatted as
# .clang-format says, and clang-tidy (.clang-tidy) finding nothing in the
# product, the tests and the fuzz target, compiled as the clang preset
# compiles them. The Win32 host and its tests need the Windows headers, so
# the analysis of this host leaves them out; the mingw builds compile them
# with every warning as an error. Quiet but for what it finds: clang-tidy's
# "N warnings generated." counts, which stand for warnings in headers that
# it does not show, are left out.
# Usage: [JOBS=N] tools/check_sources.sh    (needs clang-format and clang-tidy)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
echo "clang-format: every C and C++ file is formatted"
cmake --preset clang >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
# The WebAssembly hosts and the page's entry use emscripten's headers: they
# are analysed as emscripten compiles them, for wasm32 with its sysroot.
wasm=$(git grep -l '^#include <emscripten/' -- '*.cpp' || true)
# The Python module, which CMake does not build, as its wheel compiles it,
# with Debian's Python headers.
python_module=app/python_module.cpp
git ls-files '*.cpp' | grep -v -e '_win32' -e '^tests/fixtures/' | grep -vxF -e "$wasm" -e "$python_module" |
  xargs -P "$jobs" -n 1 clang-tidy -p "build clang" --quiet >"$log" 2>&1 || status=$?
if [ -n "$wasm" ]; then
  sysroot=$(em-config CACHE)/sysroot
  # The waits' stack size, which CMakeLists.txt gives the web host.
  stack=$(sed -n 's/^ *set(wasm_asyncify_stack \([0-9]*\))$/\1/p' CMakeLists.txt)
  echo "$wasm" | xargs -P "$jobs" -I{} clang-tidy --quiet {} -- -std=c++20 -fexceptions -I. \
    -DKELVARIN_ASYNCIFY_STACK_SIZE="$stack" \
    --target=wasm32-unknown-emscripten --sysroot="$sysroot" -isystem "$sysroot/include/c++/v1" \
    >>"$log" 2>&1 || status=$?
fi
clang-tidy --quiet "$python_module" -- -std=c++20 -D_FILE_OFFSET_BITS=64 -I. \
  -I"$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_path("include"))')" \
  >>"$log" 2>&1 || status=$?
grep -v -E '^[0-9]+ (warning|error)s? (and [0-9]+ (warning|error)s? )?generated\.$' "$log" || true
[ "$status" = 0 ] || { echo "clang-tidy: the findings above"; exit 1; }
echo "clang-tidy: nothing found"
