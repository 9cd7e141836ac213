// A file's bytes in memory of its size, filled a page at a time as the
// bounded reads ask for them: the view of the WebAssembly hosts, which cannot
// map a file (see doc/design.md, section "Filling the view on demand").
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_view.h"

// WebAssembly's own page, 64 KiB: a header, a table or a name is mostly one read.
inline constexpr std::uint64_t kOnDemandPage = std::uint64_t{1} << 16;

struct OnDemandFile : ViewHost {
  // The host's read of all `length` bytes at `offset` into `into`, or false.
  bool (*read_file)(const OnDemandFile& file, std::byte* into, std::uint64_t offset,
                    std::uint64_t length) = nullptr;
  std::byte* data = nullptr;
  std::uint64_t size = 0;
  bool* filled = nullptr;  // one flag per page, raised once it holds the file's bytes
  // Raised by the first read that failed, after which nothing is read;
  // mutable, since the view's readers hold the host as const.
  mutable bool failed = false;
};

// Reserves memory for `size` bytes, none read yet, and makes
// `file.make_present` fill it with `file.read_file`. False, with nothing
// reserved, when the size is 0 or does not fit this program's memory.
bool ReserveOnDemandFile(OnDemandFile& file, std::uint64_t size);

// Releases what ReserveOnDemandFile reserved.
void ReleaseOnDemandFile(OnDemandFile& file);

// The view of the file, with `file` as its host.
ImageView ViewOfOnDemandFile(const OnDemandFile& file);
