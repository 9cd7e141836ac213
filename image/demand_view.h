// A view of the whole file that is filled on demand, for the WebAssembly
// hosts, which cannot map a file.
//
// It has a mapping's shape: one contiguous range of memory of the file's
// size, reserved at the open and read straight through by the walk. It
// departs from a mapping only in how it is filled: nothing is read at the
// open, and the bounded reads ask for the bytes they are about to hand out,
// which are then read from the open file a page at a time, as an operating
// system fills a mapping's pages when they are first touched. Reserving the
// range costs no memory until a page is filled (the runtime's memory grows
// as untouched pages of zeros), so a large image costs what the walk reads.
//
// Bytes once read stay as they were read: nothing under the view can take
// them back, so the view is not `mapped`, and names are handed on uncopied.
// A read that fails or comes back short (the file shrank, or its content is
// shorter than the size it gave, as some special files' is) fails the
// bounded read that asked for it, and every later one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_view.h"

// The unit in which the view is filled: WebAssembly's own page, 64 KiB. A
// header, a table or a name is then mostly one read, and the record of what
// has been read is one byte per page.
inline constexpr std::uint64_t kDemandPage = std::uint64_t{1} << 16;

struct DemandView : ViewHost {
  // The host's read of the file: `length` bytes at `offset` into `into`,
  // all of them, or false.
  bool (*read_file)(const DemandView& view, std::byte* into, std::uint64_t offset,
                    std::uint64_t length) = nullptr;
  std::byte* data = nullptr;
  std::uint64_t size = 0;
  // One flag per page of the view, raised once the page holds the file's
  // bytes.
  bool* filled = nullptr;
  // Raised by the first read that failed; then nothing more is read. The
  // view's readers hold it as const, as they hold every host.
  mutable bool failed = false;
};

// Reserves a view of `size` bytes, none of them read yet, and makes
// `view.make_present` fill it with `view.read_file`. False, with nothing
// reserved, when the size is 0 or does not fit this program's memory.
bool ReserveDemandView(DemandView& view, std::uint64_t size);

// Releases what ReserveDemandView reserved.
void ReleaseDemandView(DemandView& view);

// The view of the file, as the walk reads it, with `view` as its host.
ImageView DemandImageView(const DemandView& view);
