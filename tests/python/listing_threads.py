"""Acting on a file while the module lists it, from another thread."""
import os
import threading
import time

import kelvarin


def mapped(path):
    """Whether this process maps the file at `path` now: the module's host
    maps a file for exactly as long as it lists it."""
    name = os.fsdecode(os.path.abspath(path))
    with open("/proc/self/maps") as maps:
        return any(line.rstrip("\n").endswith(" " + name) for line in maps)


def list_while(path, action, tries=20):
    """Lists `path` on a thread and runs `action` once the listing is under
    way. Returns the Listing, and whether `action` ran before it ended (a
    listing can end before it is seen: then it is tried again, after
    `reset` if the action is given one)."""
    for _ in range(tries):
        result = []
        lister = threading.Thread(target=lambda: result.append(kelvarin.list_imports(path)))
        lister.start()
        while lister.is_alive() and not mapped(path):
            time.sleep(0.0002)
        during = lister.is_alive()
        if during:
            action()
        lister.join()
        if during:
            return result[0]
        getattr(action, "reset", lambda: None)()
    raise AssertionError(f"the listing of {path} always ended before it was seen under way")
