#include "image/host/on_demand_file.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace {

// Fills the pages that [offset, offset + length) touches and that hold
// nothing yet, each run of them with one read. The bounds are the view's
// own: the bounded reads check them before they ask.
bool FillMissingPages(const ViewHost& host, std::uint64_t offset, std::uint64_t length) {
  const auto& file = static_cast<const OnDemandFile&>(host);
  if (file.failed) return false;
  if (length == 0) return true;
  const std::uint64_t last = (offset + length - 1) / kOnDemandPage;
  for (std::uint64_t page = offset / kOnDemandPage; page <= last; ++page) {
    if (file.filled[page]) continue;
    std::uint64_t end = page + 1;
    while (end <= last && !file.filled[end]) ++end;
    const std::uint64_t from = page * kOnDemandPage;
    const std::uint64_t to = std::min(end * kOnDemandPage, file.size);
    if (!file.read_file(file, file.data + from, from, to - from)) {
      file.failed = true;
      return false;
    }
    for (; page < end; ++page) file.filled[page] = true;
  }
  return true;
}

}  // namespace

bool ReserveOnDemandFile(OnDemandFile& file, std::uint64_t size) {
  if (size == 0 || !std::in_range<std::size_t>(size)) return false;
  const auto bytes = static_cast<std::size_t>(size);
  const std::size_t pages = (bytes - 1) / static_cast<std::size_t>(kOnDemandPage) + 1;
  // malloc takes the range from memory that grows as untouched zeros, and
  // touches no more of it than its own bookkeeping at either end.
  auto* data = static_cast<std::byte*>(std::malloc(bytes));
  auto* filled = data == nullptr ? nullptr : new (std::nothrow) bool[pages]();
  if (filled == nullptr) {
    std::free(data);
    return false;
  }
  file.data = data;
  file.size = size;
  file.filled = filled;
  file.failed = false;
  file.make_present = FillMissingPages;
  file.mapped = false;
  return true;
}

void ReleaseOnDemandFile(OnDemandFile& file) {
  delete[] file.filled;
  std::free(file.data);
  file.filled = nullptr;
  file.data = nullptr;
  file.size = 0;
}

ImageView ViewOfOnDemandFile(const OnDemandFile& file) {
  return {file.data, file.size, &file};
}
