"""Signals in a process that lists: a lost page of the file being listed
never reaches a handler of the program, every other SIGBUS reaches the one
in place (faulthandler's here) as it would without the module; Ctrl-C is
delivered once the call returns; and an mmap given as an image in memory
has no guard, as the package's documentation says. Each row runs in a
Python process of its own."""
import os
import signal
import subprocess
import sys
import textwrap

import pytest

from pe_image import long_table

PRELUDE = """
import faulthandler, os, signal, sys, threading, time
sys.path.insert(0, {here!r})
import kelvarin
from listing_threads import list_while, mapped
path = {path!r}
"""

ROWS = [
    ("a file cut while listed, under faulthandler",
     """
     faulthandler.enable()
     listing = list_while(path, lambda: os.truncate(path, 1 << 16))
     print(listing.reason, len(listing.modules) < 400_000)
     """, 0, "changed True", ""),
    ("a SIGBUS sent while a file is listed reaches faulthandler",
     """
     faulthandler.enable()
     lister = threading.Thread(target=lambda: [kelvarin.list_imports(path) for _ in range(100)])
     lister.start()
     while not mapped(path):
         time.sleep(0.0002)
     signal.pthread_kill(lister.ident, signal.SIGBUS)
     lister.join()
     print("lived")
     """, -signal.SIGBUS, "", "Fatal Python error: Bus error"),
    ("a SIGBUS sent while a file is listed reaches a Python handler",
     """
     signal.signal(signal.SIGBUS, lambda *_: print("handled"))
     lister = threading.Thread(target=lambda: print(kelvarin.list_imports(path).complete))
     lister.start()
     while not mapped(path):
         time.sleep(0.0002)
     os.kill(os.getpid(), signal.SIGBUS)
     lister.join()
     """, 0, "True handled", ""),
    ("Ctrl-C during a listing: KeyboardInterrupt once it returns",
     """
     main = threading.main_thread().ident
     def interrupt():
         while not mapped(path):
             time.sleep(0.0002)
         signal.pthread_kill(main, signal.SIGINT)
     threading.Thread(target=interrupt).start()
     try:
         for _ in range(1000):
             listing = kelvarin.list_imports(path)
             assert listing.complete, listing.reason
     except KeyboardInterrupt:
         print("interrupted", kelvarin.list_imports(path).complete)
     """, 0, "interrupted True", ""),
    ("an mmap cut while listed from memory: SIGBUS, as reading it would be",
     """
     import mmap
     faulthandler.enable()
     with open(path, "rb") as file:
         view = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
     os.truncate(path, 1 << 12)
     print(kelvarin.list_imports_from_memory(view))
     """, -signal.SIGBUS, "", "Fatal Python error: Bus error"),
]


@pytest.mark.parametrize("row, code, status, out, err", ROWS, ids=[r[0] for r in ROWS])
def test_signals(row, code, status, out, err, tmp_path):
    path = tmp_path / "long.exe"
    path.write_bytes(long_table(400_000))
    script = PRELUDE.format(here=os.path.dirname(__file__), path=str(path))
    script += textwrap.dedent(code)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == status, (row, run.stdout, run.stderr)
    # The lines of the threads, in either order.
    assert sorted(run.stdout.split()) == sorted(out.split()), (row, run.stderr)
    assert err in run.stderr, row
    if not err:
        assert run.stderr == "", row
