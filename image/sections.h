// The section table: which section holds an RVA, and its delta.
//
// FindSectionForRva scans the section table on every call; looking up each
// module name that way costs the table's length per descriptor, which a
// hostile image with tens of thousands of sections and a long descriptor
// table turns into a hang. So the walk asks it once, for the import
// directory, and keeps the span of RVAs that its answer covers, where most
// names lie; for any other name a SectionMap, which reads the table once,
// answers the same question (first match in table order) by binary search.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "image/image_view.h"

namespace kelvarin {

// The fields of one section header that the walk uses. Named as the format
// names the record, in this namespace so that it never meets the Windows
// headers' type of the same name.
struct IMAGE_SECTION_HEADER {
  std::uint32_t VirtualSize = 0;
  std::uint32_t VirtualAddress = 0;
  std::uint32_t PointerToRawData = 0;
};

}  // namespace kelvarin

// VirtualAddress minus PointerToRawData, modulo 2^32: subtracted from an RVA
// inside the section, it gives the RVA's file offset.
std::uint32_t SectionDelta(const kelvarin::IMAGE_SECTION_HEADER& section);

// The first section header, in table order, whose virtual range
// [VirtualAddress, VirtualAddress + VirtualSize) holds `rva`; `n` is the file
// offset of the PE signature. Throws ListingFailure when a header it must
// read lies outside the view.
std::optional<kelvarin::IMAGE_SECTION_HEADER> FindSectionForRva(const ImageView& view,
                                                                std::uint32_t rva, std::uint32_t n);

// A run of RVAs [start, end) that one section answers for, with its delta.
struct SectionRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t delta = 0;
};

// The section FindSectionForRva finds, and the widest run of RVAs around the
// one asked for that the same section answers for: its own range less those
// of every header ahead of it.
struct SectionMatch {
  kelvarin::IMAGE_SECTION_HEADER header;
  SectionRange span;
};

// FindSectionForRva, with the span of its answer; it reads the same fields.
std::optional<SectionMatch> MatchSectionForRva(const ImageView& view, std::uint32_t rva,
                                               std::uint32_t n);

// Disjoint ranges in ascending order.
struct SectionMap {
  std::vector<SectionRange> ranges;
};

// Reads the section table of the image whose PE signature is at `n`. Where
// the table runs out of the view, the headers read before that point make up
// the map; it never throws ListingFailure.
SectionMap BuildSectionMap(const ImageView& view, std::uint32_t n);

// The delta of the first section in table order that holds `rva`, or none.
std::optional<std::uint32_t> FindDeltaForRva(const SectionMap& map, std::uint32_t rva);
