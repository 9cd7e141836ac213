#!/usr/bin/env bash
# Prints the project's version, as project() in CMakeLists.txt gives it: the
# one place that every script takes it from.
# Usage: tools/version.sh
set -euo pipefail
version=$(sed -n 's/^project(kelvarin VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
[ -n "$version" ] || { echo "no version in CMakeLists.txt's project()" >&2; exit 1; }
echo "$version"
