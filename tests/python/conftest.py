"""What the Python package's tests share. They run against the installed
package (tests/shell/python_package.sh installs the wheel into a venv and
runs them there), beside a native build whose command they compare with:
KELVARIN_BUILD names that build's folder, KELVARIN_SOURCE the source."""
import os
import pathlib
import subprocess
import sys

import pytest

import kelvarin

BUILD = pathlib.Path(os.environ.get("KELVARIN_BUILD", "build")).resolve()
SOURCE = pathlib.Path(os.environ.get("KELVARIN_SOURCE", ".")).resolve()
NATIVE = BUILD / "kelvarin"


def pytest_report_header():
    return f"kelvarin from {kelvarin.__file__}; the native command {NATIVE}"


def pytest_sessionstart(session):
    installed = pathlib.Path(kelvarin.__file__).resolve()
    if not installed.is_relative_to(pathlib.Path(sys.prefix).resolve()):
        raise pytest.UsageError(f"kelvarin is imported from {installed}, not from this "
                                f"environment ({sys.prefix}): test the installed package")


def run_native(path):
    """The native command's standard output and exit status for `path`."""
    run = subprocess.run([NATIVE, path], capture_output=True, timeout=60)
    return run.stdout, run.returncode


@pytest.fixture(scope="session")
def real_images(tmp_path_factory):
    """Every image the CLI suite reads: the sample program and DLL, the
    fuzzer's seeds (the mingw-w64 programs and DLLs among them), and the
    inputs kept from fuzzing."""
    folder = tmp_path_factory.mktemp("images")
    subprocess.run([BUILD / "tests" / "kelvarin_make_image", "seeds", folder / "seeds"],
                   check=True, capture_output=True)
    for hex_file in sorted((SOURCE / "fuzz" / "regressions").glob("*.hex")):
        text = "".join(hex_file.read_text().split())
        (folder / hex_file.stem).write_bytes(bytes.fromhex(text))
    paths = sorted((BUILD / "sample").iterdir()) + sorted(p for p in folder.rglob("*") if p.is_file())
    return paths
