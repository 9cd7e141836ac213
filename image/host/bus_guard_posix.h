// The POSIX host's SIGBUS guard: a page of the mapped view lost while it is
// read (the file cut by another process) becomes a failed read instead of a
// dead process (see doc/design.md, section "The SIGBUS guard").
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_view.h"

// Until StopWatchingForLostPages, a fault inside [data, data + size), mapped
// in pages of `page_size`, puts a page of zeros in place of the lost one and
// raises host.page_lost; every other SIGBUS goes where it would have gone
// without the guard. Unblocks SIGBUS on this thread meanwhile. One view at a
// time, and `host` must not move until the stop.
void WatchForLostPages(ViewHost& host, const void* data, std::size_t size,
                       std::uintptr_t page_size);

// Puts back the SIGBUS disposition and mask that the watch found.
void StopWatchingForLostPages();
