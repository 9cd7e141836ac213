// A file's bytes in memory, filled on demand: what the WebAssembly hosts,
// which cannot map a file, make the view of the whole file from.
//
// It has a mapping's shape: one contiguous range of memory of the file's
// size, reserved at the open and read straight through by the walk. It
// departs from a mapping only in how it is filled: nothing is read at the
// open, and the bounded reads ask for the bytes they are about to hand out,
// which are then read from the open file a page at a time, as an operating
// system fills a mapping's pages when they are first touched. Reserving the
// range costs no memory until a page is filled (the runtime's memory grows
// as untouched pages of zeros), so a large image costs what the walk reads.
// The memory may grow to 2 GiB: a file that does not fit what is left of it
// is a view that cannot be made, as a file too large for the address space
// is on a 32-bit host.
//
// Bytes once read stay as they were read: nothing under them can take
// them back, so the view is not `mapped`, and names are handed on uncopied.
// A read that fails or comes back short (the file shrank, or its content is
// shorter than the size it gave, as some special files' is) fails the
// bounded read that asked for it, and every later one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_view.h"

// The unit in which the memory is filled: WebAssembly's own page, 64 KiB. A
// header, a table or a name is then mostly one read, and the record of what
// has been read is one byte per page.
inline constexpr std::uint64_t kOnDemandPage = std::uint64_t{1} << 16;

struct OnDemandFile : ViewHost {
  // The host's read of the file: `length` bytes at `offset` into `into`,
  // all of them, or false.
  bool (*read_file)(const OnDemandFile& file, std::byte* into, std::uint64_t offset,
                    std::uint64_t length) = nullptr;
  std::byte* data = nullptr;
  std::uint64_t size = 0;
  // One flag per page of the memory, raised once the page holds the file's
  // bytes.
  bool* filled = nullptr;
  // Raised by the first read that failed; then nothing more is read. The
  // view's readers hold this record as const, as they hold every host.
  mutable bool failed = false;
};

// Reserves memory for `size` bytes, none of them read yet, and makes
// `file.make_present` fill it with `file.read_file`. False, with nothing
// reserved, when the size is 0 or does not fit this program's memory.
bool ReserveOnDemandFile(OnDemandFile& file, std::uint64_t size);

// Releases what ReserveOnDemandFile reserved.
void ReleaseOnDemandFile(OnDemandFile& file);

// The view of the file, as the walk reads it, with `file` as its host.
ImageView ViewOfOnDemandFile(const OnDemandFile& file);
