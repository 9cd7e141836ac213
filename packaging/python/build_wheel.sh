#!/usr/bin/env bash
# Builds the Python package's wheel into OUT_DIR with Debian's Python, its
# setuptools and python3-build, offline: the package's files and the C++
# sources it compiles are laid out in a folder of their own (setuptools
# builds inside the folder it is given), then built there. The wheel's bytes
# depend on the sources alone: its entries are in name order, dated
# SOURCE_DATE_EPOCH (the time of the last commit when it is not set), and
# the module holds no debug information and no path.
# Usage: packaging/python/build_wheel.sh OUT_DIR   (needs python3-dev,
# python3-setuptools, python3-wheel and python3-build)
set -euo pipefail
umask 022
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
python=/usr/bin/python3
version=$(bash "$root/tools/version.sh")
# The module compiles what CMake's kelvarin_format and kelvarin_host take on
# Linux, and its own entry: setup.py names them, and must keep up.
cmake_sources=$({
  sed -n '/^add_library(kelvarin_format/,/)/p' "$root/CMakeLists.txt"
  sed -n 's/^set(KELVARIN_HOST_COMMON \(.*\))$/\1/p' "$root/CMakeLists.txt"
  # The POSIX host's files: the else() branch's KELVARIN_HOST_FILE.
  sed -n '/^else()$/,/^endif()$/p' "$root/CMakeLists.txt" | sed -n '/set(KELVARIN_HOST_FILE/,/)/p'
  echo app/python_module.cpp
} | grep -oE '(image|app)/[a-z_/]+\.cpp' | sort)
setup_sources=$(grep -oE '"src/[a-z_/]+\.cpp"' "$root/packaging/python/setup.py" | tr -d '"' |
  sed 's|^src/||' | sort)
[ "$cmake_sources" = "$setup_sources" ] ||
  { echo "build_wheel: setup.py's sources are not CMake's:"; diff <(echo "$cmake_sources") \
    <(echo "$setup_sources"); exit 1; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/src/app"
cp -r "$root/packaging/python/kelvarin" "$root/packaging/python/setup.py" "$root/LICENSE" "$stage/"
sed "s/@VERSION@/$version/" "$root/packaging/python/pyproject.toml" >"$stage/pyproject.toml"
sed -i "s/@VERSION@/$version/" "$stage/kelvarin/__init__.py"
cp -r "$root/image" "$stage/src/"
cp "$root/app/python_module.cpp" "$stage/src/app/"
# wheel dates every entry SOURCE_DATE_EPOCH and keeps the files' modes.
chmod -R u=rwX,go=rX "$stage"
(cd "$stage" && "$python" -m build --wheel --no-isolation --outdir "$out" . >"$stage/build.log" 2>&1) ||
  { cat "$stage/build.log"; echo "build_wheel: the wheel's build failed"; exit 1; }
ls "$out"/kelvarin-"$version"-*.whl
