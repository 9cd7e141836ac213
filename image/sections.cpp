#include "image/sections.h"

#include <algorithm>
#include <queue>

#include "image/pe_layout.h"

using kelvarin::IMAGE_SECTION_HEADER;

namespace {

struct SectionTableAt {
  std::uint16_t count = 0;
  std::uint32_t offset = 0;
};

SectionTableAt ReadSectionTable(const ImageView& view, std::uint32_t n) {
  const std::uint16_t count = ReadU16(view, n + pe::kNumberOfSections);
  return {count, pe::SectionTable(n, ReadU16(view, n + pe::kSizeOfOptionalHeader))};
}

std::uint32_t HeaderOffset(const SectionTableAt& table, std::uint32_t index) {
  return table.offset + pe::kSectionHeaderSize * index;
}

// A header's range [start, end); empty (end <= start) when the sum wraps,
// since no 32-bit RVA is both >= VirtualAddress and below the wrapped end.
struct Candidate {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t delta;
  std::uint32_t index;
};

std::vector<Candidate> ReadCandidates(const ImageView& view, std::uint32_t n) {
  std::vector<Candidate> candidates;
  try {
    const SectionTableAt table = ReadSectionTable(view, n);
    for (std::uint32_t i = 0; i < table.count; ++i) {
      const std::uint32_t header = HeaderOffset(table, i);
      IMAGE_SECTION_HEADER section;
      section.VirtualAddress = ReadU32(view, header + pe::kVirtualAddress);
      section.VirtualSize = ReadU32(view, header + pe::kVirtualSize);
      section.PointerToRawData = ReadU32(view, header + pe::kPointerToRawData);
      const std::uint32_t start = section.VirtualAddress;
      const std::uint32_t end = start + section.VirtualSize;
      if (end > start) candidates.push_back({start, end, SectionDelta(section), i});
    }
  } catch (const ListingFailure&) {
    // Where the table leaves the view, the headers before that point still
    // answer for the RVAs they hold, as a scan that stops at them would.
  }
  return candidates;
}

}  // namespace

std::uint32_t SectionDelta(const IMAGE_SECTION_HEADER& section) {
  return section.VirtualAddress - section.PointerToRawData;
}

std::optional<SectionMatch> MatchSectionForRva(const ImageView& view, std::uint32_t rva,
                                               std::uint32_t n) {
  const SectionTableAt table = ReadSectionTable(view, n);
  // The headers passed over do not hold `rva`: each lies wholly above it, or
  // wholly below it, or is empty. The span keeps clear of all of them.
  std::uint32_t low = 0;
  std::uint32_t high = 0xFFFFFFFF;
  for (std::uint32_t i = 0; i < table.count; ++i) {
    const std::uint32_t header = HeaderOffset(table, i);
    IMAGE_SECTION_HEADER section;
    section.VirtualAddress = ReadU32(view, header + pe::kVirtualAddress);
    if (rva < section.VirtualAddress) {
      high = std::min(high, section.VirtualAddress);
      continue;
    }
    section.VirtualSize = ReadU32(view, header + pe::kVirtualSize);
    const std::uint32_t end = section.VirtualAddress + section.VirtualSize;
    if (rva < end) {
      section.PointerToRawData = ReadU32(view, header + pe::kPointerToRawData);
      return SectionMatch{
          section,
          {std::max(low, section.VirtualAddress), std::min(high, end), SectionDelta(section)}};
    }
    if (end > section.VirtualAddress) low = std::max(low, end);
  }
  return std::nullopt;
}

std::optional<IMAGE_SECTION_HEADER> FindSectionForRva(const ImageView& view, std::uint32_t rva,
                                                      std::uint32_t n) {
  const std::optional<SectionMatch> match = MatchSectionForRva(view, rva, n);
  if (!match) return std::nullopt;
  return match->header;
}

SectionMap BuildSectionMap(const ImageView& view, std::uint32_t n) {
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
  SectionMap map;
  std::uint32_t last_index = 0;
  std::size_t next = 0;
  for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
    const std::uint32_t at = bounds[b];
    while (next < candidates.size() && candidates[next].start <= at) begun.push(candidates[next++]);
    while (!begun.empty() && begun.top().end <= at) begun.pop();
    if (begun.empty()) continue;
    const Candidate& owner = begun.top();
    if (!map.ranges.empty() && map.ranges.back().end == at && last_index == owner.index) {
      map.ranges.back().end = bounds[b + 1];
    } else {
      map.ranges.push_back({at, bounds[b + 1], owner.delta});
    }
    last_index = owner.index;
  }
  return map;
}

std::optional<std::uint32_t> FindDeltaForRva(const SectionMap& map, std::uint32_t rva) {
  auto after =
      std::upper_bound(map.ranges.begin(), map.ranges.end(), rva,
                       [](std::uint32_t r, const SectionRange& range) { return r < range.start; });
  if (after == map.ranges.begin()) return std::nullopt;
  const SectionRange& range = *(after - 1);
  if (rva >= range.end) return std::nullopt;
  return range.delta;
}
