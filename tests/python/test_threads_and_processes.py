"""Listings on many threads at once and in other processes: none fails
because another is under way, files and images in memory alike; the GIL is
released while a listing runs; multiprocessing works with fork and spawn,
even while a thread of the parent lists a file."""
import multiprocessing
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import kelvarin
from listing_threads import mapped
from pe_image import image_importing, long_table

NAMES = [[b"KERNEL32.dll"], [b"A.dll", b"B.dll", b"C.dll"], [b"\xff.dll", b"USER32.dll"], []]
IMAGES = [image_importing(names)[0] for names in NAMES]


@pytest.fixture
def files(tmp_path):
    paths = []
    for i, image in enumerate(IMAGES):
        paths.append(tmp_path / f"image{i}.exe")
        paths[-1].write_bytes(image)
    return paths


def listed(listing):
    return list(listing.modules), listing.complete


def test_many_threads_at_once_none_busy(files):
    """32 threads, each listing every file and every image in memory 100
    times, all at once: each listing is the whole of its image."""
    expected = [(names, True) for names in NAMES]
    start = threading.Barrier(32)

    def work(_):
        start.wait()
        got = []
        for _ in range(100):
            got.append([listed(kelvarin.list_imports(path)) for path in files])
            got.append([listed(kelvarin.list_imports_from_memory(image)) for image in IMAGES])
        return got

    with ThreadPoolExecutor(32) as pool:
        for rounds in pool.map(work, range(32)):
            assert all(round_ == expected for round_ in rounds)


def test_the_gil_is_released_while_listing(tmp_path):
    """While one thread lists a long file, others run Python and list
    images in memory: they wait neither for the GIL nor for the file."""
    path = tmp_path / "long.exe"
    path.write_bytes(long_table(400_000))
    for _ in range(20):
        done = []
        lister = threading.Thread(target=lambda: done.append(kelvarin.list_imports(path)))
        lister.start()
        while lister.is_alive() and not mapped(path):
            time.sleep(0.0002)
        meanwhile = 0
        while lister.is_alive() and mapped(path) and meanwhile < 50:
            assert kelvarin.list_imports_from_memory(IMAGES[1]).complete
            meanwhile += 1
        still_listing = lister.is_alive() and mapped(path)
        lister.join()
        assert done[0].complete and len(done[0].modules) == 400_000
        if still_listing:
            return  # 50 listings in memory ran while the file's was under way
    pytest.fail("no listing in memory could run while a file was listed")


def list_in_child(path):
    return listed(kelvarin.list_imports(path)), listed(kelvarin.list_imports_from_memory(IMAGES[2]))


@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_multiprocessing(method, files, tmp_path):
    """A pool of each start method lists the files, while a thread of this
    process lists a long file again and again (a fork then waits for the
    listing under way, so that the child starts with none)."""
    long_file = tmp_path / "long.exe"
    long_file.write_bytes(long_table(50_000))
    stop = threading.Event()

    def keep_listing():
        while not stop.is_set():
            assert kelvarin.list_imports(long_file).complete

    busy = threading.Thread(target=keep_listing)
    busy.start()
    try:
        with multiprocessing.get_context(method).Pool(2) as pool:
            results = pool.map_async(list_in_child, files * 4).get(timeout=120)
    finally:
        stop.set()
        busy.join()
    expected = [((names, True), (NAMES[2], True)) for names in NAMES] * 4
    assert results == expected
