"""List the modules that a Windows image (an EXE or a DLL in the PE/COFF
format) imports directly, in the order of its import directory: the same
C++ listing as the kelvarin command, in this process.

    >>> import kelvarin
    >>> listing = kelvarin.list_imports("hello.exe")
    >>> listing.modules
    (b'ADVAPI32.dll', b'KERNEL32.dll', b'msvcrt.dll', b'SHELL32.dll', b'USER32.dll')
    >>> listing.complete, listing.reason
    (True, None)

list_imports(path) lists a file by its name: a str (encoded as os.fsencode
encodes it, so that every name the file system holds can be given), bytes,
or an os.PathLike. list_imports_from_memory(image) lists an image already in
memory: any object with the buffer protocol (bytes, bytearray, memoryview,
mmap), read where it is, without a copy.

Each returns a Listing, an immutable named tuple of four fields:
    modules   the module names, as bytes, as the image stores them, in table
              order;
    text      each name as a str where it is UTF-8, else None;
    complete  True when the listing ran to the end of the import directory;
    reason    None when complete, else why it stopped: 'cannot-open',
              'not-a-regular-file', 'empty', 'too-large', 'not-a-pe-image',
              'cut-short', 'no-import-section', 'endless', 'changed',
              'stopped' or 'busy'.
The names found before a listing stopped are kept, as the command prints
them before it exits with status 1.

A file that cannot be listed raises nothing: its Listing says why. An
argument of the wrong type raises TypeError; a name that holds a NUL,
ValueError; MemoryError when the names do not fit in memory.

Threads: the GIL is released while a listing runs. Images in memory are
listed side by side on any number of threads. Files are listed one at a time
in a process, because the listing's guard against a file cut while it is
read (it takes the SIGBUS of a lost page) watches one file's view for the
whole process: a call waits, with the GIL released, for another thread's
listing of a file to end, so no call ever ends as 'busy'. A fork waits for
a file's listing under way too, so multiprocessing's fork and spawn both
work.

Signals: a SIGBUS that is not a lost page of the file being listed goes on
to the handler that was in place (faulthandler's, say) or to its default
action. An image given in memory has no such guard: if it is an mmap of a
file that another process cuts meanwhile, reading a lost page raises SIGBUS
as reading that mmap from Python would (the process dies of it, or
faulthandler reports it); list such a file by its name instead.
KeyboardInterrupt (and any other Python signal handler) runs when the call
returns: a listing is not interrupted, and even a table of a million names
takes about a second.
"""
from kelvarin._native import Listing, list_imports, list_imports_from_memory

__all__ = ["Listing", "list_imports", "list_imports_from_memory"]
__version__ = "@VERSION@"
