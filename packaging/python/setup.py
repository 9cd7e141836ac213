"""The extension module kelvarin._native: the listing's C++ (the format and the
POSIX host, as CMake's kelvarin_format and kelvarin_host take them on Linux)
and the module's entry, built for the stable ABI of Python 3.11 and later.
The code is built without debug information and stripped, so that the bytes
of the module depend on the sources alone, not on the folder built in
(KELVARIN_UNSTRIPPED=1 keeps its symbols, for a profiler). -O3, as CMake's
Release builds the command."""
import os

from setuptools import Extension, setup

SOURCES = [
    "src/app/python_module.cpp",
    "src/image/image_view.cpp",
    "src/image/pe_headers.cpp",
    "src/image/sections.cpp",
    "src/image/import_walk.cpp",
    "src/image/host/list_imports.cpp",
    "src/image/host/sysnative_path.cpp",
    "src/image/host/host_file_posix.cpp",
    "src/image/host/regular_file_posix.cpp",
    "src/image/host/bus_guard_posix.cpp",
]
WARNINGS = ["-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Wconversion", "-Wsign-conversion",
            "-Werror"]


setup(
    ext_modules=[
        Extension(
            "kelvarin._native",
            sources=SOURCES,
            include_dirs=["src"],
            language="c++",
            define_macros=[("_FILE_OFFSET_BITS", "64")],
            py_limited_api=True,
            extra_compile_args=["-std=c++20", "-O3", "-g0", "-fvisibility=hidden", *WARNINGS],
            extra_link_args=[] if os.environ.get("KELVARIN_UNSTRIPPED") == "1" else ["-s"],
        )
    ],
    # Tagged cp311-abi3: one wheel for every CPython from 3.11 on.
    options={"bdist_wheel": {"py_limited_api": "cp311"}},
)
