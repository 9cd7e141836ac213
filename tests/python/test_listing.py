"""The module lists as the command does: every real image the CLI suite
reads, by name and from memory, against the native command's bytes and
status; and images made here, cut at every length, against the names the
test wrote into them."""
import array
import mmap

import pytest

import kelvarin
from conftest import run_native
from pe_image import PE32, PE32_PLUS, image_importing

REASONS = {"cannot-open", "not-a-regular-file", "empty", "too-large", "not-a-pe-image",
           "cut-short", "no-import-section", "endless", "changed", "stopped", "busy"}


def check_listing(listing):
    """What every Listing holds, whatever it lists."""
    assert isinstance(listing, kelvarin.Listing)
    assert all(type(name) is bytes and b"\0" not in name for name in listing.modules)
    assert len(listing.text) == len(listing.modules)
    for name, text in zip(listing.modules, listing.text):
        try:
            assert text == name.decode("utf-8")
        except UnicodeDecodeError:
            assert text is None
    assert listing.complete is (listing.reason is None)
    assert listing.reason is None or listing.reason in REASONS


def as_lines(listing):
    return b"".join(name + b"\n" for name in listing.modules)


def test_real_images_list_as_the_command_does(real_images):
    assert len(real_images) >= 8, "the sample and the seeds hold at least eight images"
    compared = []
    for path in real_images:
        out, status = run_native(path)
        by_name = kelvarin.list_imports(path)
        check_listing(by_name)
        assert as_lines(by_name) == out, path
        assert by_name.reason is None if status == 0 else status == 1, (path, by_name.reason)
        data = path.read_bytes()
        in_memory = [kelvarin.list_imports_from_memory(data),
                     kelvarin.list_imports_from_memory(bytearray(data)),
                     kelvarin.list_imports_from_memory(memoryview(data)),
                     kelvarin.list_imports_from_memory(array.array("B", data))]
        with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
            in_memory.append(kelvarin.list_imports_from_memory(mapped))
        assert all(listing == by_name for listing in in_memory), path
        compared.append((path.name, len(by_name.modules), status))
    print(f"{len(compared)} real images compared: {compared}")
    # The mingw-w64 programs are among them, with the modules they link.
    names = {path.name: kelvarin.list_imports(path).modules for path in real_images}
    assert b"KERNEL32.dll" in names["hello.exe"] and b"USER32.dll" in names["hello.exe"]


NAMES = [b"KERNEL32.dll", b"\xe6\x97\xa5\xe6\x9c\xac.dll", b"caf\xe9.dll", b"\xff\xfeA\r", b"x"]


@pytest.mark.parametrize("magic", [PE32, PE32_PLUS], ids=["PE32", "PE32+"])
def test_an_image_cut_at_every_length(magic, tmp_path):
    """Cut anywhere, an image lists the names that lie whole before the cut,
    in order, and is complete only when all of them do; from memory as by
    name, and as the command lists the same bytes."""
    image, ends = image_importing(NAMES, magic)
    full = kelvarin.list_imports_from_memory(image)
    assert full == (tuple(NAMES), ("KERNEL32.dll", "\u65e5\u672c.dll", None, None, "x"), True, None)
    cut = tmp_path / "cut.exe"
    for length in range(0, ends[-1] + 2):
        part = image[:length]
        expected = tuple(name for name, end in zip(NAMES, ends) if end < length)
        listing = kelvarin.list_imports_from_memory(part)
        check_listing(listing)
        assert listing.modules == expected, length
        assert listing.complete is (length > ends[-1]), length
        if length == 0:
            assert listing.reason == "empty"
        elif length < 0x84:  # no "MZ" at 0 or no "PE\0\0" at e_lfanew
            assert listing.reason == "not-a-pe-image", length
        elif not listing.complete:
            assert listing.reason == "cut-short", length
        cut.write_bytes(part)
        assert kelvarin.list_imports(cut) == listing, length
        if length % 7 == 0 or length > ends[0] - 2:
            out, status = run_native(cut)
            assert (out, status == 0) == (as_lines(listing), listing.complete), length
