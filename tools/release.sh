#!/usr/bin/env bash
# Makes a release in dist/: the .deb, the 32- and 64-bit Windows ZIPs, a
# .tar.gz of the static binary for each Linux host (the rows of
# tools/linux_hosts.sh), the npm package, the web page's ZIP and the Python
# wheel, and their SHA256SUMS, from clean build folders, each the build of a
# preset with the tests left out. The artefacts are reproducible: every time stamp in them is
# SOURCE_DATE_EPOCH, which defaults to the time of the last commit, so one
# commit gives the same bytes wherever and whenever it is built.
# Usage: [JOBS=N] tools/release.sh    (needs cmake, g++, dpkg-dev, the mingw-w64 and
# Linux cross compilers, emscripten, npm and Debian's Python build tools:
# bash .ci/install-packages installs them)
set -euo pipefail
cd "$(dirname "$0")/.."
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
# Nothing of the builder's machine goes in: not its locale, its time zone or
# its umask.
export LC_ALL=C.UTF-8 TZ=UTC
umask 022
jobs=${JOBS:-$(nproc)}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Runs a command with its output kept aside, and shows that output if it
# fails, so that a release is quiet when it works and says why when not.
quietly() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    echo "release: failed: $*"
    exit 1
  fi
}
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "warning: the work tree has changes that are not committed; dist/ will not match the commit" >&2
fi

source tools/linux_hosts.sh
rm -rf dist build-package build-dist-*
mkdir dist
# The build of PRESET for the release, in the folder DIR: the product alone.
release_build() {
  quietly cmake --preset "$1" -B "$2" -DBUILD_TESTING=OFF
  quietly cmake --build "$2" -j "$jobs"
}
# The package that cpack makes in the build folder DIR, moved to dist/.
release_package() {
  quietly cpack --config "$1/CPackConfig.cmake" -B "$PWD/dist/.cpack"
  made=$(find dist/.cpack -maxdepth 1 -name 'kelvarin[-_]*' \( -name '*.deb' -o -name '*.zip' \))
  [ -n "$made" ] || { echo "cpack made no package in $1"; exit 1; }
  mv $made dist/
  rm -rf dist/.cpack
}
release_build package build-package
release_package build-package
for arch in win32 win64; do
  release_build "$arch" "build-dist-$arch"
  release_package "build-dist-$arch"
done
# One archive per Linux host: the static binary, stripped, with the man page,
# the README, the documents it links to (doc/, so that its links resolve
# inside the archive) and the license, in a folder of the archive's name. Every entry
# is root's, dated SOURCE_DATE_EPOCH, in name order, compressed with no name
# or time of its own.
version=$(bash tools/version.sh)
for arch in "${all_linux_hosts[@]}"; do
  name=kelvarin-$version-linux-$arch
  folder=build-dist-linux-$arch
  if [ -n "${host_triplet[$arch]}" ]; then
    release_build "linux-$arch" "$folder"
  else
    release_build release "$folder"
  fi
  stage=dist/.stage-$arch
  quietly cmake --install "$folder" --strip --prefix "$PWD/$stage/install"
  mkdir -p "$stage/$name"
  cp "$stage/install/bin/kelvarin" "$stage/$name/"
  cp doc/kelvarin.1 README.md LICENSE "$stage/$name/"
  mkdir "$stage/$name/doc"
  cp doc/*.md "$stage/$name/doc/"
  tar -C "$stage" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    -cf - "$name" | gzip -9n >"dist/$name.tar.gz"
  rm -rf "$stage"
done
# The WebAssembly builds: the npm package, packed by npm (which dates every
# entry alike and keeps no owner), and the page, in a ZIP of its folder.
# The wasm preset gives emscripten Debian's node modules through its
# environment, which a build of the folder without the preset needs too.
NODE_PATH=/usr/share/nodejs release_build wasm build-dist-wasm
(cd build-dist-wasm/npm && quietly npm pack --pack-destination "$PWD/../../dist")
mv "dist/kelvarin-$version.0.tgz" "dist/kelvarin-$version.tgz"
stage=dist/.stage-web
mkdir -p "$stage"
cp -r build-dist-wasm/web "$stage/kelvarin-$version-web"
quietly python3 tools/reproducible_zip.py "dist/kelvarin-$version-web.zip" "$stage/kelvarin-$version-web"
rm -rf "$stage"
# The Python package's wheel, for this machine's architecture.
quietly bash packaging/python/build_wheel.sh dist
(cd dist && sha256sum -- * > SHA256SUMS)
echo "dist/ (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH):"
cat dist/SHA256SUMS
