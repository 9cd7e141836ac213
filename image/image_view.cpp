#include "image/image_view.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

// The start of `width` bytes at `offset`, or a ListingFailure. The test is
// written as `offset > size - width` in 64 bits because `offset + width` may
// pass 2^32, and a view of 4 GiB or more holds every 32-bit offset.
const std::byte* At(const ImageView& view, std::uint32_t offset, std::uint64_t width) {
  if (view.data == nullptr || width > view.size || offset > view.size - width) {
    throw ListingFailure{};
  }
  return view.data + offset;
}

// A page of the view that the host could no longer read has been replaced
// with zeros and flagged. Whatever was just read may be those zeros, so the
// read fails instead of handing them back.
void RequireIntactPages(const ImageView& view) {
  // Keeps the compiler from moving the read of the view after this test.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (view.page_lost != nullptr && *view.page_lost != 0) throw ListingFailure{};
}

}  // namespace

std::uint16_t ReadU16(const ImageView& view, std::uint32_t offset) {
  const std::byte* p = At(view, offset, 2);
  const auto value = static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                                std::to_integer<unsigned>(p[1]) << 8);
  RequireIntactPages(view);
  return value;
}

std::uint32_t ReadU32(const ImageView& view, std::uint32_t offset) {
  const std::byte* p = At(view, offset, 4);
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | std::to_integer<std::uint32_t>(p[i]);
  RequireIntactPages(view);
  return value;
}

std::string ReadText(const ImageView& view, std::uint32_t offset) {
  const std::byte* start = At(view, offset, 0);
  // The rest of the view is mapped in this address space, so it fits a size_t.
  const auto rest = static_cast<std::size_t>(view.size - offset);
  const auto* nul = static_cast<const std::byte*>(std::memchr(start, 0, rest));
  if (nul == nullptr) throw ListingFailure{};
  // The text is copied out before the pages are checked, and the copy is what
  // is handed on: the view's bytes may be lost at any moment (the file cut
  // under it), and bytes read again later, while they are being written out,
  // would be bytes that no check has seen. A copy that cannot be made fails
  // the listing as a lost page does.
  std::string text(reinterpret_cast<const char*>(start), static_cast<std::size_t>(nul - start));
  RequireIntactPages(view);
  return text;
}
