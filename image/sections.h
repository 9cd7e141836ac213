// The section table: which section holds an RVA.
//
// The walk asks FindSectionForRva once for the import directory, then once
// for each module name. A scan of the table for every name would cost the
// table's length per descriptor, which a hostile image with tens of
// thousands of sections and a long descriptor table turns into a hang. So
// the first question is answered by a scan, which notes the widest run of
// RVAs around its RVA that the same section answers for (that section's
// range less those of every header ahead of it), where most names lie; any
// other question is answered from the whole table, read once into a map of
// disjoint ranges, by binary search. Every answer is the scan's: the first
// header in table order whose range holds the RVA.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "image/image_view.h"
#include "image/pe_headers.h"

// A run of RVAs [start, end) that one section answers for, and its header.
struct SectionRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  pe::IMAGE_SECTION_HEADER header;
};

// The section table of the image in `view` whose PE signature is at `n`, and
// what the questions asked of it so far have found out.
struct SectionTable {
  ImageView view{};
  std::uint32_t n = 0;
  bool scanned = false;                 // the first question has been asked
  std::optional<SectionRange> first{};  // what its scan found, if anything
  // The whole table as disjoint ranges in ascending order, read the first
  // time a question falls outside `first`. Where the table leaves the view,
  // the headers before that point make it up, as a scan that stopped at
  // them would have answered.
  std::optional<std::vector<SectionRange>> map{};
};

// The first section header, in table order, whose virtual range
// [VirtualAddress, VirtualAddress + VirtualSize) holds `rva`, or none. The
// first question throws ListingFailure when a header that its scan must read
// lies outside the view; no later one throws.
std::optional<pe::IMAGE_SECTION_HEADER> FindSectionForRva(SectionTable& table, std::uint32_t rva);
