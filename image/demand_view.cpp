#include "image/demand_view.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace {

// Fills the pages that [offset, offset + length) touches and that hold
// nothing yet, each run of them with one read. The bounds are the view's
// own: the bounded reads check them before they ask.
bool MakePresent(const ViewHost& host, std::uint64_t offset, std::uint64_t length) {
  const auto& view = static_cast<const DemandView&>(host);
  if (view.failed) return false;
  if (length == 0) return true;
  const std::uint64_t last = (offset + length - 1) / kDemandPage;
  for (std::uint64_t page = offset / kDemandPage; page <= last; ++page) {
    if (view.filled[page]) continue;
    std::uint64_t end = page + 1;
    while (end <= last && !view.filled[end]) ++end;
    const std::uint64_t from = page * kDemandPage;
    const std::uint64_t to = std::min(end * kDemandPage, view.size);
    if (!view.read_file(view, view.data + from, from, to - from)) {
      view.failed = true;
      return false;
    }
    for (; page < end; ++page) view.filled[page] = true;
  }
  return true;
}

}  // namespace

bool ReserveDemandView(DemandView& view, std::uint64_t size) {
  if (size == 0 || !std::in_range<std::size_t>(size)) return false;
  const auto bytes = static_cast<std::size_t>(size);
  const std::size_t pages = (bytes - 1) / static_cast<std::size_t>(kDemandPage) + 1;
  // malloc takes the range from memory that grows as untouched zeros, and
  // touches no more of it than its own bookkeeping at either end.
  auto* data = static_cast<std::byte*>(std::malloc(bytes));
  auto* filled = data == nullptr ? nullptr : new (std::nothrow) bool[pages]();
  if (filled == nullptr) {
    std::free(data);
    return false;
  }
  view.data = data;
  view.size = size;
  view.filled = filled;
  view.failed = false;
  view.make_present = MakePresent;
  view.mapped = false;
  return true;
}

void ReleaseDemandView(DemandView& view) {
  delete[] view.filled;
  std::free(view.data);
  view.filled = nullptr;
  view.data = nullptr;
  view.size = 0;
}

ImageView DemandImageView(const DemandView& view) {
  return {view.data, view.size, nullptr, &view};
}
