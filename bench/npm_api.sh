#!/usr/bin/env bash
# The npm package's API: the cost of one call of listImports(path) beside
# listImportsFromMemory(image) on the same image, in microseconds, the best
# of five runs of many calls, each after calls that warm the module: the
# sample program and DLL, the sample program grown to 64 MiB by a sparse
# tail (a name reads only the pages the walk touches; memory copies the
# whole image into the module's), and a table of 200,000 descriptors.
#
#   bench/npm_api.sh NPM_DIR BUILD_DIR   (the wasm build's npm folder, a native
#                                         build with its tests and sample built)
set -euo pipefail
package=$(realpath "$1")
build=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/sample/hello.exe" "$work/hello-64m.exe"
truncate -s 64M "$work/hello-64m.exe"
"$build/tests/kelvarin_make_image" long-table 200000 "$work/long-table.exe"
node - "$package" "$build/sample/hello.exe" "$build/sample/library.dll" "$work/hello-64m.exe" \
  "$work/long-table.exe" <<'JS'
const fs = require('fs');
const [packageDir, ...paths] = process.argv.slice(2);
const {listImports, listImportsFromMemory} = require(packageDir);
for (const path of paths) {
  const image = fs.readFileSync(path);
  const calls = image.length > 1e6 ? 20 : 5000;
  const microseconds = (call) => {
    for (let i = 0; i < Math.min(calls, 200); ++i) call();
    let best = Infinity;
    for (let run = 0; run < 5; ++run) {
      const start = process.hrtime.bigint();
      for (let i = 0; i < calls; ++i) call();
      best = Math.min(best, Number(process.hrtime.bigint() - start) / calls / 1000);
    }
    return best.toFixed(1);
  };
  const byName = microseconds(() => listImports(path));
  const fromMemory = microseconds(() => listImportsFromMemory(image));
  console.log(`${path.split('/').pop()}: ${image.length} bytes, ` +
              `${listImports(path).modules.length} names: by name ${byName} us, from memory ${fromMemory} us`);
}
JS
