#include "image/image_view.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

namespace {

// A host that fills its view on demand is asked for a text's bytes this many
// at a time, from one boundary of this size to the next, so that the search
// for a NUL reads no more of the file than the text and the rest of its page.
constexpr std::uint64_t kTextStep = 4096;

// Throws unless the host could bring in [offset, offset + length), where it
// fills the view on demand; the bounds are already checked.
void RequirePresent(const ImageView& view, std::uint64_t offset, std::uint64_t length) {
  const ViewHost* host = view.host;
  if (host != nullptr && host->make_present != nullptr &&
      !host->make_present(*host, offset, length)) {
    throw ListingFailure{FailureCause::kFileChanged};
  }
}

// Whether `width` bytes at `offset` lie wholly inside the view. The test is
// written as `offset > size - width` in 64 bits because `offset + width` may
// pass 2^32, and a view of 4 GiB or more holds every 32-bit offset.
bool Fits(const ImageView& view, std::uint32_t offset, std::uint64_t width) {
  return view.data != nullptr && width <= view.size && offset <= view.size - width;
}

// The start of `width` bytes at `offset`, or a ListingFailure.
const std::byte* At(const ImageView& view, std::uint32_t offset, std::uint64_t width) {
  if (!Fits(view, offset, width)) throw ListingFailure{};
  RequirePresent(view, offset, width);
  return view.data + offset;
}

// A page of the view that the host could no longer read has been replaced
// with zeros and flagged. Whatever was just read may be those zeros, so the
// read fails instead of handing them back.
void RequireIntactPages(const ImageView& view) {
  // Keeps the compiler from moving the read of the view after this test.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (view.host != nullptr && view.host->page_lost != 0) {
    throw ListingFailure{FailureCause::kFileChanged};
  }
}

// The length of the text at `offset`, up to its NUL, which must lie inside
// the view. Where the host fills the view on demand, the search goes a step
// at a time, each step brought in before it is searched; else it is one step.
std::size_t TextLength(const ImageView& view, std::uint32_t offset) {
  const bool on_demand = view.host != nullptr && view.host->make_present != nullptr;
  const std::byte* start = At(view, offset, 0);
  const std::uint64_t rest = view.size - offset;
  for (std::uint64_t searched = 0; searched < rest;) {
    const std::uint64_t at = offset + searched;
    const std::uint64_t step =
        on_demand ? std::min(rest - searched, kTextStep - at % kTextStep) : rest - searched;
    RequirePresent(view, at, step);
    // The view is in this address space, so every length in it fits a size_t.
    const auto* nul = static_cast<const std::byte*>(
        std::memchr(start + searched, 0, static_cast<std::size_t>(step)));
    if (nul != nullptr) return static_cast<std::size_t>(nul - start);
    searched += step;
  }
  throw ListingFailure{};
}

// The little-endian value at `offset`, whose bounds are already checked.
template <typename Value>
Value ReadInBounds(const ImageView& view, std::uint32_t offset) {
  RequirePresent(view, offset, sizeof(Value));
  const std::byte* p = view.data + offset;
  Value value = 0;
  for (int i = sizeof(Value) - 1; i >= 0; --i) {
    value = static_cast<Value>(value << 8 | std::to_integer<Value>(p[i]));
  }
  RequireIntactPages(view);
  return value;
}

template <typename Value>
Value Read(const ImageView& view, std::uint32_t offset) {
  if (!Fits(view, offset, sizeof(Value))) throw ListingFailure{};
  return ReadInBounds<Value>(view, offset);
}

template <typename Value>
std::optional<Value> TryRead(const ImageView& view, std::uint32_t offset) {
  if (!Fits(view, offset, sizeof(Value))) return std::nullopt;
  return ReadInBounds<Value>(view, offset);
}

}  // namespace

std::uint16_t ReadU16(const ImageView& view, std::uint32_t offset) {
  return Read<std::uint16_t>(view, offset);
}

std::uint32_t ReadU32(const ImageView& view, std::uint32_t offset) {
  return Read<std::uint32_t>(view, offset);
}

std::optional<std::uint16_t> TryReadU16(const ImageView& view, std::uint32_t offset) {
  return TryRead<std::uint16_t>(view, offset);
}

std::optional<std::uint32_t> TryReadU32(const ImageView& view, std::uint32_t offset) {
  return TryRead<std::uint32_t>(view, offset);
}

std::string_view ReadText(const ImageView& view, std::uint32_t offset, std::string& copy) {
  const std::size_t length = TextLength(view, offset);
  std::string_view text(reinterpret_cast<const char*>(view.data + offset), length);
  if (view.host != nullptr && view.host->mapped) {
    // Copied out before the pages are checked, and the copy is what is handed
    // on: the view's bytes may be lost at any moment (the file cut under it),
    // and bytes read again later, while they are being written out, would be
    // bytes that no check has seen. A copy that cannot be made fails the
    // listing as a lost page does.
    copy.assign(text);
    text = copy;
  }
  RequireIntactPages(view);
  RequireFileUnchanged(view);
  return text;
}

void RequireFileUnchanged(const ImageView& view) {
  const ViewHost* host = view.host;
  if (host != nullptr && host->file_unchanged != nullptr && !host->file_unchanged(*host)) {
    throw ListingFailure{FailureCause::kFileChanged};
  }
}
