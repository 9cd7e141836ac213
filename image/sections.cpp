#include "image/sections.h"

#include <algorithm>
#include <queue>

using pe::IMAGE_FILE_HEADER;
using pe::IMAGE_SECTION_HEADER;

namespace {

// The section header at `offset`, its fields read in the record's order as
// far as they are needed: all of them, or, for a question about
// `only_for_rva`, VirtualSize only where VirtualAddress does not lie above
// that RVA and PointerToRawData only where the range holds it (a field not
// read is 0). None where a field that it reads does not fit in the view.
std::optional<IMAGE_SECTION_HEADER> TryReadSectionHeader(
    const ImageView& view, std::uint32_t offset,
    std::optional<std::uint32_t> only_for_rva = std::nullopt) {
  IMAGE_SECTION_HEADER section;
  const std::optional<std::uint32_t> address = TryReadU32(view, offset + pe::kVirtualAddress);
  if (!address) return std::nullopt;
  section.VirtualAddress = *address;
  if (only_for_rva && *only_for_rva < section.VirtualAddress) return section;
  const std::optional<std::uint32_t> size = TryReadU32(view, offset + pe::kVirtualSize);
  if (!size) return std::nullopt;
  section.VirtualSize = *size;
  // Wraps to a range that holds nothing: no RVA is both >= VirtualAddress
  // and below the wrapped end.
  if (only_for_rva && *only_for_rva >= section.VirtualAddress + section.VirtualSize) {
    return section;
  }
  const std::optional<std::uint32_t> raw = TryReadU32(view, offset + pe::kPointerToRawData);
  if (!raw) return std::nullopt;
  section.PointerToRawData = *raw;
  return section;
}

// The first question's answer: a scan of the table in order, which reads of
// each header only the fields that it must. The headers passed over do not
// hold `rva`: each lies wholly above it, or wholly below it, or is empty;
// the run kept clear of all of them is what the answer covers.
std::optional<SectionRange> Scan(const ImageView& view, std::uint32_t n, std::uint32_t rva) {
  const std::optional<IMAGE_FILE_HEADER> file = TryReadFileHeader(view, n);
  if (!file) throw ListingFailure{};
  std::uint32_t low = 0;
  std::uint32_t high = 0xFFFFFFFF;
  for (std::uint32_t i = 0; i < file->NumberOfSections; ++i) {
    const std::optional<IMAGE_SECTION_HEADER> section =
        TryReadSectionHeader(view, SectionHeaderOffset(n, *file, i), rva);
    if (!section) throw ListingFailure{};
    if (rva < section->VirtualAddress) {
      high = std::min(high, section->VirtualAddress);
      continue;
    }
    const std::uint32_t end = section->VirtualAddress + section->VirtualSize;
    if (rva < end) {
      return SectionRange{std::max(low, section->VirtualAddress), std::min(high, end), *section};
    }
    if (end > section->VirtualAddress) low = std::max(low, end);
  }
  return std::nullopt;
}

// A header's range [start, end), where it holds anything, with its place in
// the table.
struct Candidate {
  std::uint32_t start;
  std::uint32_t end;
  IMAGE_SECTION_HEADER header;
  std::uint32_t index;
};

// Every header that fits in the view, up to the first that does not.
std::vector<Candidate> ReadCandidates(const ImageView& view, std::uint32_t n) {
  std::vector<Candidate> candidates;
  const std::optional<IMAGE_FILE_HEADER> file = TryReadFileHeader(view, n);
  for (std::uint32_t i = 0; file && i < file->NumberOfSections; ++i) {
    const std::optional<IMAGE_SECTION_HEADER> section =
        TryReadSectionHeader(view, SectionHeaderOffset(n, *file, i));
    if (!section) break;
    const std::uint32_t start = section->VirtualAddress;
    const std::uint32_t end = start + section->VirtualSize;
    if (end > start) candidates.push_back({start, end, *section, i});
  }
  return candidates;
}

// The whole table as disjoint ranges in ascending order, each answered by
// the first header in table order that holds it.
std::vector<SectionRange> BuildMap(const ImageView& view, std::uint32_t n) {
  std::vector<Candidate> candidates = ReadCandidates(view, n);
  std::vector<std::uint32_t> bounds;
  bounds.reserve(candidates.size() * 2);
  for (const Candidate& c : candidates) {
    bounds.push_back(c.start);
    bounds.push_back(c.end);
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.start < b.start; });

  // Sweep the bounds in order, keeping the sections that have begun in a heap
  // by table index: between two bounds, the lowest index not yet ended is the
  // one a first-match scan would find. Ended sections leave the heap only when
  // they reach its top; below the top they cannot change the answer.
  auto later_in_table = [](const Candidate& a, const Candidate& b) { return a.index > b.index; };
  std::priority_queue<Candidate, std::vector<Candidate>, decltype(later_in_table)> begun(
      later_in_table);
  std::vector<SectionRange> map;
  std::uint32_t last_index = 0;
  std::size_t next = 0;
  for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
    const std::uint32_t at = bounds[b];
    while (next < candidates.size() && candidates[next].start <= at) begun.push(candidates[next++]);
    while (!begun.empty() && begun.top().end <= at) begun.pop();
    if (begun.empty()) continue;
    const Candidate& owner = begun.top();
    if (!map.empty() && map.back().end == at && last_index == owner.index) {
      map.back().end = bounds[b + 1];
    } else {
      map.push_back({at, bounds[b + 1], owner.header});
    }
    last_index = owner.index;
  }
  return map;
}

std::optional<IMAGE_SECTION_HEADER> Lookup(const std::vector<SectionRange>& map,
                                           std::uint32_t rva) {
  auto after =
      std::upper_bound(map.begin(), map.end(), rva,
                       [](std::uint32_t r, const SectionRange& range) { return r < range.start; });
  if (after == map.begin()) return std::nullopt;
  const SectionRange& range = *(after - 1);
  if (rva >= range.end) return std::nullopt;
  return range.header;
}

}  // namespace

std::optional<IMAGE_SECTION_HEADER> FindSectionForRva(SectionTable& table, std::uint32_t rva) {
  if (!table.scanned) {
    table.scanned = true;
    table.first = Scan(table.view, table.n, rva);
    if (!table.first) return std::nullopt;
    return table.first->header;
  }
  if (table.first && rva >= table.first->start && rva < table.first->end) {
    return table.first->header;
  }
  if (!table.map) table.map = BuildMap(table.view, table.n);
  return Lookup(*table.map, rva);
}
