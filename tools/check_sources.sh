#!/usr/bin/env bash
# The sources as CI holds them: every C and C++ file formatted as
# .clang-format says, and clang-tidy (.clang-tidy) finding nothing in the
# product, the tests and the fuzz target, compiled as the clang preset
# compiles them. The Win32 host and its tests need the Windows headers, so
# the analysis of this host leaves them out; the mingw builds compile them
# with every warning as an error.
# Usage: tools/check_sources.sh    (needs clang-format and clang-tidy)
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
echo "clang-format: every C and C++ file is formatted"
cmake --preset clang >/dev/null
git ls-files '*.cpp' | grep -v -e '_win32' -e '^tests/fixtures/' |
  xargs -P "$(nproc)" -n 1 clang-tidy -p build-clang --quiet
echo "clang-tidy: nothing found"
