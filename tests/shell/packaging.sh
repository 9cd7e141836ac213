#!/usr/bin/env bash
# The release that tools/release.sh made: the install tree, the .deb (which
# lintian must pass with no error and no warning), both Windows ZIPs, the
# Linux archives, the npm package and the page hold what they should, and
# the packaged tool lists what the tested one does.
# Usage: tests/shell/packaging.sh NATIVE_BUILD    (after tools/release.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
dist=$root/dist
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }
# Every relative link of these Markdown documents, in FOLDER, names a file
# that is there too: a reader of an unpacked archive, offline, can follow
# each one.
links_resolve() {
  local folder=$1 doc target
  shift
  for doc in "$@"; do
    for target in $(cd "$folder" && grep -oE '\]\([^)#]+' "$doc" | sed 's/^](//'); do
      [[ $target == *://* ]] && continue
      [ -e "$folder/$(dirname "$doc")/$target" ] ||
        fail "$folder/$doc links to $target, which is not beside it"
    done
  done
}
sample=$build/sample/hello.exe
expected=$("$build/kelvarin" "$sample")
[ -n "$expected" ] || fail "the sample image lists nothing"
version=$(bash "$root/tools/version.sh")

cmake --install "$root/build-package" --prefix "$work/prefix" >/dev/null
for f in bin/kelvarin share/man/man1/kelvarin.1.gz share/doc/kelvarin/copyright \
         share/doc/kelvarin/changelog.gz share/doc/kelvarin/README.md \
         share/doc/kelvarin/doc/windows.md share/lintian/overrides/kelvarin; do
  [ -f "$work/prefix/$f" ] || fail "install: no $f"
done
[ "$("$work/prefix/bin/kelvarin" "$sample")" = "$expected" ] || fail "install: wrong output"
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES LIMITATIONS; do
  zcat "$work/prefix/share/man/man1/kelvarin.1.gz" | grep -q "^\.SH \"*$section" ||
    fail "man page: no $section"
done
echo "install tree: ok"

deb=$dist/kelvarin_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb"
dpkg-deb -x "$deb" "$work/deb"
cmp -s "$work/deb/usr/share/doc/kelvarin/copyright" "$root/packaging/copyright" ||
  fail "deb: the copyright file is not packaging/copyright"
grep -q '^License: Expat$' "$work/deb/usr/share/doc/kelvarin/copyright" || fail "deb: no Expat license"
changelog_version=$(zcat "$work/deb/usr/share/doc/kelvarin/changelog.gz" | sed -n '1s/^kelvarin (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] ||
  fail "deb: the changelog's last entry is $changelog_version, the project is $version"
# glibc shared, so that its security updates reach the tool; the C++ runtime
# inside.
needed=$(objdump -p "$work/deb/usr/bin/kelvarin" | awk '$1 == "NEEDED" { print $2 }' | sort | tr '\n' ' ')
[ "$needed" = "ld-linux-x86-64.so.2 libc.so.6 " ] || fail "deb: the tool needs '$needed', not glibc alone"
dpkg-deb -f "$deb" Depends | grep -q '^libc6 (>= ' || fail "deb: does not depend on libc6"
[ "$("$work/deb/usr/bin/kelvarin" "$sample")" = "$expected" ] || fail "deb: wrong output"
lintian --fail-on error,warning --display-info --show-overrides "$deb" 2>/dev/null ||
  fail "deb: lintian finds errors or warnings"
echo "deb: ok, lintian passes ($(basename "$deb"))"

for arch in win32 win64; do
  zip=$dist/kelvarin-$version-$arch.zip
  [ -f "$zip" ] || fail "no $zip"
  listing=$(unzip -Z1 "$zip")
  for f in kelvarin.exe README.txt LICENSE.txt; do
    grep -qx "kelvarin-$version-$arch/$f" <<<"$listing" || fail "zip: no $f in $zip: $listing"
  done
  unzip -q -d "$work/$arch" "$zip"
  # Texts as Notepad reads them: every line ended by CR LF, the README's
  # UTF-8 marked by a byte order mark, and the words those of the sources.
  text=$work/$arch/kelvarin-$version-$arch
  for f in LICENSE README; do
    ! grep -q $'[^\r]$\|^$' "$text/$f.txt" || fail "zip: a line of $f.txt does not end in CR LF"
  done
  tr -d '\r' <"$text/LICENSE.txt" | cmp -s - "$root/LICENSE" || fail "zip: wrong LICENSE.txt"
  [ "$(head -c 3 "$text/README.txt" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
    fail "zip: README.txt has no UTF-8 byte order mark"
  tail -c +4 "$text/README.txt" | tr -d '\r' | cmp -s - "$root/doc/windows.md" ||
    fail "zip: README.txt is not doc/windows.md"
  links_resolve "$text" README.txt
  [ "$("$build/kelvarin" "$work/$arch/kelvarin-$version-$arch/kelvarin.exe" | sort -f | tr '\n' ' ')" = \
    "KERNEL32.dll msvcrt.dll " ] || fail "zip: $arch's kelvarin.exe needs more than KERNEL32 and msvcrt"
  echo "zip: ok ($(basename "$zip"))"
done

# One archive per Linux host (the rows of tools/linux_hosts.sh): the static
# binary of that machine, as `file` tells it (and, for the two ARM ports,
# which `file` does not tell apart, the processor their build attributes
# name), its man page, the README and the license; the amd64 one lists as
# the tested tool.
source "$root/tools/linux_hosts.sh"
for arch in "${all_linux_hosts[@]}"; do
  name=kelvarin-$version-linux-$arch
  archive=$dist/$name.tar.gz
  [ -f "$archive" ] || fail "no $archive"
  listing=$(tar -tzvf "$archive" | awk '{ print $1, $2, $6 }')
  expected_listing=$({
    printf '%s\n' "drwxr-xr-x 0/0 $name/" "-rw-r--r-- 0/0 $name/LICENSE" \
      "-rw-r--r-- 0/0 $name/README.md" "drwxr-xr-x 0/0 $name/doc/"
    for doc in "$root"/doc/*.md; do echo "-rw-r--r-- 0/0 $name/doc/$(basename "$doc")"; done
    printf '%s\n' "-rwxr-xr-x 0/0 $name/kelvarin" "-rw-r--r-- 0/0 $name/kelvarin.1"
  })
  [ "$listing" = "$expected_listing" ] || fail "tar: $archive holds $listing"
  mkdir -p "$work/tar-$arch"
  tar -C "$work/tar-$arch" -xzf "$archive"
  described=$(file -b "$work/tar-$arch/$name/kelvarin")
  [[ $described == *"${host_file[$arch]}"*"statically linked"*stripped* && $described != *"not stripped"* ]] ||
    fail "tar: $arch's kelvarin is $described"
  if [ -n "${host_arm[$arch]}" ]; then
    cpu=$(readelf -A "$work/tar-$arch/$name/kelvarin" | sed -n 's/^ *Tag_CPU_arch: //p')
    [ "$cpu" = "${host_arm[$arch]}" ] || fail "tar: $arch's kelvarin is built for $cpu, not ${host_arm[$arch]}"
  fi
  cmp -s "$work/tar-$arch/$name/kelvarin.1" "$root/doc/kelvarin.1" || fail "tar: wrong man page in $archive"
  cmp -s "$work/tar-$arch/$name/README.md" "$root/README.md" || fail "tar: wrong README in $archive"
  links_resolve "$work/tar-$arch/$name" README.md $(cd "$work/tar-$arch/$name" && echo doc/*.md)
  cmp -s "$work/tar-$arch/$name/LICENSE" "$root/LICENSE" || fail "tar: wrong LICENSE in $archive"
done
[ "$("$work/tar-amd64/kelvarin-$version-linux-amd64/kelvarin" "$sample")" = "$expected" ] ||
  fail "tar: the amd64 kelvarin lists otherwise"
echo "tar.gz: ok (${#all_linux_hosts[@]} Linux hosts)"

# The npm package: the node program as its one command, the API's module
# with its wrappers for require and import, its async forms' two files and
# its declarations, a README and the license, no dependencies, and the node
# versions it takes.
tgz=$dist/kelvarin-$version.tgz
[ -f "$tgz" ] || fail "no $tgz"
[ "$(tar -tzf "$tgz" | LC_ALL=C sort | tr '\n' ' ')" = \
  "package/LICENSE package/README.md package/async-worker.js package/async.js package/index.d.ts package/index.js package/index.mjs package/kelvarin-api.js package/kelvarin.js package/package.json " ] ||
  fail "npm: $tgz holds $(tar -tzf "$tgz" | tr '\n' ' ')"
tar -C "$work" -xzf "$tgz" package/package.json package/kelvarin.js
node -e '
  const p = require(process.argv[1]);
  const problems = [];
  if (JSON.stringify(p.bin) !== JSON.stringify({kelvarin: "kelvarin.js"})) problems.push("bin");
  if (p.main !== "index.js" || p.types !== "index.d.ts") problems.push("main or types");
  const api = {types: "./index.d.ts", import: "./index.mjs", require: "./index.js"};
  if (!p.exports || JSON.stringify(p.exports["."]) !== JSON.stringify(api)) problems.push("exports");
  if (p.dependencies || p.optionalDependencies || p.peerDependencies) problems.push("dependencies");
  if (p.license !== "MIT") problems.push("license");
  if (!p.engines || !p.engines.node) problems.push("engines");
  if (problems.length) { console.log("npm: package.json: " + problems.join(", ")); process.exit(1); }
' "$work/package/package.json" || fail "npm: package.json is not as it should be"
[ "$(head -1 "$work/package/kelvarin.js")" = "#!/usr/bin/env node" ] || fail "npm: kelvarin.js has no #! line"
echo "npm: ok ($(basename "$tgz"))"

# The page: its four files and the license, in one folder, and nothing that
# it would fetch from elsewhere.
web=$dist/kelvarin-$version-web.zip
[ -f "$web" ] || fail "no $web"
[ "$(unzip -Z1 "$web" | tr '\n' ' ')" = "$(printf "kelvarin-$version-web/%s " LICENSE index.html \
  kelvarin-web.js page.js style.css)" ] || fail "web: $web holds $(unzip -Z1 "$web" | tr '\n' ' ')"
echo "web: ok ($(basename "$web"))"

# The Python wheel: the package, its module for the stable ABI, its stub,
# py.typed, and the wheel's metadata with the license, in name order.
wheel=$dist/kelvarin-$version-cp311-abi3-linux_x86_64.whl
[ -f "$wheel" ] || fail "no $wheel"
info=kelvarin-$version.dist-info
[ "$(unzip -Z1 "$wheel" | tr '\n' ' ')" = "$(printf '%s ' kelvarin/__init__.py kelvarin/__init__.pyi \
  kelvarin/_native.abi3.so kelvarin/py.typed "$info/LICENSE" "$info/METADATA" "$info/WHEEL" \
  "$info/top_level.txt" "$info/RECORD")" ] || fail "wheel: $wheel holds $(unzip -Z1 "$wheel" | tr '\n' ' ')"
echo "wheel: ok ($(basename "$wheel"))"

(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "dist: SHA256SUMS does not match"
# The .deb, two ZIPs, an archive per Linux host, the npm package, the page
# and the wheel.
files=$((3 + ${#all_linux_hosts[@]} + 3))
[ "$(wc -l <"$dist/SHA256SUMS")" = "$files" ] || fail "dist: SHA256SUMS should name $files files"
echo "SHA256SUMS: ok"
