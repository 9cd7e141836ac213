#!/usr/bin/env bash
# The Python package's wheel, installed as a user installs it, offline, into
# fresh venvs of this run's own: one of Debian's /usr/bin/python3, which
# sees Debian's pytest and Dask (--system-site-packages), where the tests of
# tests/python run against the native build's command; and one of the first
# python3 on the PATH (when that is another Python), where the wheel must
# install and list as the command does.
# Usage: tests/shell/python_package.sh WHEEL NATIVE_BUILD
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
wheel=$(realpath "$1")
build=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }
install_into() {
  "$1" -m venv "${@:3}" "$2" || fail "$1 -m venv failed"
  "$2/bin/pip" install --no-index --no-cache-dir --disable-pip-version-check -q "$wheel" ||
    fail "pip install of $(basename "$wheel") into a venv of $1 failed"
}

install_into /usr/bin/python3 "$work/debian" --system-site-packages
(cd "$work" && KELVARIN_BUILD=$build KELVARIN_SOURCE=$root \
  "$work/debian/bin/python" -m pytest -p no:cacheprovider -q -rs "$root/tests/python")

first=$(command -v python3)
if [ "$(realpath "$first")" = "$(realpath /usr/bin/python3)" ]; then
  echo "the first python3 on the PATH is Debian's: no second venv"
  exit 0
fi
install_into "$first" "$work/first"
"$work/first/bin/python" - "$build" <<'PYTHON' || fail "the wheel in a venv of $first does not list as the command does"
import pathlib, subprocess, sys
import kelvarin
build = pathlib.Path(sys.argv[1])
for image in sorted((build / "sample").iterdir()):
    run = subprocess.run([build / "kelvarin", image], capture_output=True, check=True)
    for listing in (kelvarin.list_imports(image), kelvarin.list_imports_from_memory(image.read_bytes())):
        assert b"".join(name + b"\n" for name in listing.modules) == run.stdout, image
        assert listing.complete and listing.reason is None, image
print(f"Python {sys.version.split()[0]} ({sys.executable}): the wheel lists as the command does")
PYTHON
