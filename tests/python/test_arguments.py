"""What each function takes, and what it raises for anything else: one
table of arguments and the exception each must raise; and the Listing,
which nothing can change."""
import array
import os
import pathlib

import pytest

import kelvarin


class PathOf(os.PathLike):
    def __init__(self, value):
        self.value = value

    def __fspath__(self):
        return self.value


ROWS = [
    # (function, arguments, exception)
    (kelvarin.list_imports, (1,), TypeError),
    (kelvarin.list_imports, (None,), TypeError),
    (kelvarin.list_imports, (bytearray(b"a.exe"),), TypeError),
    (kelvarin.list_imports, (memoryview(b"a.exe"),), TypeError),
    (kelvarin.list_imports, (PathOf(3),), TypeError),
    (kelvarin.list_imports, ("a\0b.exe",), ValueError),
    (kelvarin.list_imports, (b"a\0b.exe",), ValueError),
    (kelvarin.list_imports, (pathlib.Path("a\0b.exe"),), ValueError),
    (kelvarin.list_imports, (PathOf(b"\0"),), ValueError),
    (kelvarin.list_imports, ("\ud800.exe",), ValueError),  # a lone surrogate has no bytes
    (kelvarin.list_imports, (), TypeError),
    (kelvarin.list_imports, ("a.exe", "b.exe"), TypeError),
    (kelvarin.list_imports_from_memory, ("MZ",), TypeError),
    (kelvarin.list_imports_from_memory, (None,), TypeError),
    (kelvarin.list_imports_from_memory, (1024,), TypeError),
    (kelvarin.list_imports_from_memory, ([0x4D, 0x5A],), TypeError),
    (kelvarin.list_imports_from_memory, (memoryview(bytes(64))[::2],), TypeError),
    (kelvarin.list_imports_from_memory, (), TypeError),
    (kelvarin.list_imports_from_memory, (b"MZ", b"MZ"), TypeError),
]


@pytest.mark.parametrize("function, arguments, exception", ROWS,
                         ids=[f"{f.__name__}{a!r}" for f, a, _ in ROWS])
def test_a_wrong_argument_raises(function, arguments, exception):
    with pytest.raises(exception):
        function(*arguments)


def test_what_is_taken_raises_nothing(tmp_path):
    """Every kind of name and buffer that is taken, for a file that cannot
    be listed: each gives a Listing that says why, and raises nothing."""
    missing = tmp_path / "missing.exe"
    for name in (str(missing), os.fsencode(missing), missing, PathOf(str(missing)),
                 PathOf(os.fsencode(missing)), "", b""):
        assert kelvarin.list_imports(name) == ((), (), False, "cannot-open"), name
    for image in (b"", bytearray(), memoryview(b""), array.array("I")):
        assert kelvarin.list_imports_from_memory(image) == ((), (), False, "empty"), image
    for image in (b"MZ", bytearray(16), memoryview(b"MZ" * 100)[2:], array.array("I", [7])):
        assert kelvarin.list_imports_from_memory(image) == ((), (), False, "not-a-pe-image"), image


def test_a_listing_cannot_be_changed():
    listing = kelvarin.list_imports_from_memory(b"MZ")
    for field in ("modules", "text", "complete", "reason"):
        with pytest.raises(AttributeError):
            setattr(listing, field, None)
    with pytest.raises(TypeError):
        listing[0] = ()
    assert hash(listing) == hash(((), (), False, "not-a-pe-image"))


def test_a_buffer_is_held_for_the_call_only():
    """An image in memory is not copied but held while it is read: a
    bytearray can be resized again once the call returns."""
    image = bytearray(b"MZ")
    kelvarin.list_imports_from_memory(image)
    image.extend(b"more")  # BufferError if the module still held it
    assert len(image) == 6


def test_help_shows_the_reference():
    doc = kelvarin.__doc__
    for name in ("list_imports(path)", "list_imports_from_memory(image)", "KeyboardInterrupt",
                 "SIGBUS", "'cannot-open'", "'busy'", "GIL"):
        assert name in doc, name
    assert kelvarin.list_imports.__text_signature__ == "(path, /)"
    assert kelvarin.list_imports_from_memory.__text_signature__ == "(image, /)"
    assert kelvarin.__version__ and "@" not in kelvarin.__version__
