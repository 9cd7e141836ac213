"""What a listing promises in this process whatever happens to the file it
reads: its names are whole names of the file as it was when it was opened,
in table order; it is complete only when it ran to the end of the table; it
says why it stopped; it never hangs, never opens a FIFO and never kills the
process. One table of the ways a file can be or become, each row checked
against the whole promise, then against what that row must give."""
import os
import pathlib
import stat
import threading

import pytest

import kelvarin
from listing_threads import list_while
from pe_image import image_importing, long_table
from test_listing import check_listing

COUNT = 200_000  # names: long enough to act on while the listing runs
LONG = long_table(COUNT)
SMALL_NAMES = (b"KERNEL32.dll", b"USER32.dll")
SMALL, _ = image_importing(list(SMALL_NAMES))


def write(path, data):
    path.write_bytes(data)
    return path


def cut(path):
    os.truncate(path, len(LONG) // 2)


def grow(path):
    with open(path, "ab") as file:
        file.write(b"x")


def overwrite(path):
    """The same size, other bytes: the names' descriptors zeroed in place."""
    with open(path, "r+b") as file:
        file.seek(0x400 + 20 * 1000)
        file.write(bytes(20 * 1000))


def replace(path):
    """Another file renamed over the name: the file open is still the one
    listed, but the link it lost is a change of it (its ctime moves)."""
    other = path.with_name("other.exe")
    other.write_bytes(SMALL)
    os.replace(other, path)


# (row, the file's bytes at the start or None, what to do while it is
# listed or None, the names it must give, the reason it must give)
ROWS = [
    ("a missing file", None, None, (), "cannot-open"),
    ("an empty file", b"", None, (), "empty"),
    ("no PE image", b"just some text, no image\n" * 10, None, (), "not-a-pe-image"),
    ("an image, untouched", LONG, None, (b"KERNEL32.dll",) * COUNT, None),
    ("cut while listed", LONG, cut, "a prefix", "changed"),
    ("grown while listed", LONG, grow, "a prefix", "changed"),
    ("written over while listed", LONG, overwrite, "a prefix", "changed"),
    ("another file renamed over it while listed", LONG, replace, "a prefix", "changed"),
]


@pytest.mark.parametrize("row, data, during, names, reason", ROWS, ids=[r[0] for r in ROWS])
def test_a_file_that_changes(row, data, during, names, reason, tmp_path):
    path = tmp_path / "image.exe"
    if data is not None:
        write(path, data)
    if during is None:
        listing = kelvarin.list_imports(path)
    else:
        listing = list_while(path, lambda: during(path))
    check_listing(listing)
    # Whole names of the file as it was when it was opened, in table order.
    held = (b"KERNEL32.dll",) * COUNT if data == LONG else ()
    assert listing.modules == held[:len(listing.modules)], row
    assert listing.complete is (listing.modules == held and reason is None), row
    assert listing.reason == reason, row
    if names == "a prefix":
        assert len(listing.modules) < COUNT, row
    else:
        assert listing.modules == names, row


def test_kinds_of_file_that_are_not_listed(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    rows = [("a directory", tmp_path), ("a FIFO", fifo), ("a device", "/dev/null")]
    for row, path in rows:
        listing = kelvarin.list_imports(path)
        assert listing == ((), (), False, "not-a-regular-file"), row


def test_a_fifo_is_never_opened_even_swapped_in_for_the_name(tmp_path):
    """A FIFO swapped in and out of the name while it is listed again and
    again: each listing is the image's or refused, and the FIFO is never
    opened (a writer waiting to open it would be let through). The image's
    new links, made to swap it in, are changes of it: a listing under way
    then ends as changed."""
    fifo, image, name = tmp_path / "fifo", write(tmp_path / "image", SMALL), tmp_path / "name.exe"
    os.mkfifo(fifo)
    os.link(image, name)
    let_through = threading.Event()

    def writer():
        os.close(os.open(fifo, os.O_WRONLY))  # returns once the FIFO is opened to be read
        let_through.set()

    stop = threading.Event()

    def swapper():
        while not stop.is_set():
            for target in (fifo, image):
                staged = tmp_path / "staged"
                os.link(target, staged)
                os.replace(staged, name)

    threads = [threading.Thread(target=writer, daemon=True), threading.Thread(target=swapper)]
    for thread in threads:
        thread.start()
    seen = set()
    try:
        for _ in range(3000):
            listing = kelvarin.list_imports(name)
            check_listing(listing)
            if listing.reason == "changed":
                assert listing.modules == SMALL_NAMES[:len(listing.modules)], listing
            else:
                assert listing in (kelvarin.list_imports_from_memory(SMALL),
                                   ((), (), False, "not-a-regular-file")), listing
            seen.add(listing.reason)
    finally:
        stop.set()
        threads[1].join()
    assert not let_through.is_set(), "the FIFO was opened"
    os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))  # lets the writer go
    assert let_through.wait(10)
    assert {None, "not-a-regular-file"} <= seen, seen


def test_names_that_are_not_utf8(tmp_path):
    """Every name the file system holds can be given: as bytes, as the str
    that os.fsdecode makes of it, or as a path object."""
    for raw in (b"caf\xe9.exe", b"\xff\xfe.exe", b"\x80.exe", "Ελληνικά.exe".encode()):
        path = os.path.join(os.fsencode(tmp_path), raw)
        with open(path, "wb") as file:
            file.write(SMALL)
        for given in (path, os.fsdecode(path), pathlib.Path(os.fsdecode(path))):
            assert kelvarin.list_imports(given) == (SMALL_NAMES, ("KERNEL32.dll", "USER32.dll"),
                                                    True, None), (raw, given)
        os.unlink(path)
    assert stat.S_ISDIR(os.stat(tmp_path).st_mode)
