// Which section holds an RVA: FindSectionForRva, by its first question's
// scan, and by the span and the map of the later ones.
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "image/sections.h"
#include "tests/support/pe_builder.h"

namespace {

constexpr std::uint32_t kN = 0x80;

Bytes TableOf(const std::vector<TestSection>& sections) {
  Bytes bytes;
  PutHeaders(bytes, {.e_lfanew = kN, .sections = sections});
  return bytes;
}

// Index of the section that FindSectionForRva returns to a first question,
// told apart by its PointerToRawData, which each case sets to
// 0x100 * (index + 1).
std::optional<int> Found(const Bytes& bytes, std::uint32_t rva) {
  SectionTable table{ViewOf(bytes), kN};
  const auto section = FindSectionForRva(table, rva);
  if (!section) return std::nullopt;
  return static_cast<int>(section->PointerToRawData / 0x100) - 1;
}

std::vector<TestSection> Numbered(std::vector<TestSection> sections) {
  for (std::size_t i = 0; i < sections.size(); ++i) {
    sections[i].pointer_to_raw_data = 0x100 * static_cast<std::uint32_t>(i + 1);
  }
  return sections;
}

struct LookupCase {
  const char* what;
  std::vector<TestSection> sections;  // VirtualAddress, VirtualSize
  std::uint32_t rva;
  std::optional<int> section;
};

TEST(FindSectionForRvaTest, FirstSectionWhoseHalfOpenRangeHoldsTheRva) {
  const LookupCase cases[] = {
      {"no sections", {}, 0x1000, std::nullopt},
      {"below every section", {{0x1000, 0x100}}, 0xFFF, std::nullopt},
      {"at the start", {{0x1000, 0x100}}, 0x1000, 0},
      {"at the last byte", {{0x1000, 0x100}}, 0x10FF, 0},
      {"at the end, which is outside", {{0x1000, 0x100}}, 0x1100, std::nullopt},
      {"in the second", {{0x1000, 0x100}, {0x2000, 0x100}}, 0x2010, 1},
      {"between two", {{0x1000, 0x100}, {0x2000, 0x100}}, 0x1800, std::nullopt},
      {"size 0 holds nothing", {{0x1000, 0}}, 0x1000, std::nullopt},
      {"overlap: first in table wins", {{0x2000, 0x1000}, {0x1000, 0x2000}}, 0x2800, 0},
      {"overlap: later one holds what the first does not",
       {{0x2000, 0x1000}, {0x1000, 0x2000}},
       0x1800,
       1},
      {"range wrapping past 2^32 holds nothing", {{0xFFFFF000, 0x2000}}, 0xFFFFF800, std::nullopt},
      {"range ending at 2^32 - 1", {{0xFFFFF000, 0xFFF}}, 0xFFFFFFFE, 0},
      {"RVA 0 in a section at 0", {{0, 0x1000}}, 0, 0},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Found(TableOf(Numbered(c.sections)), c.rva), c.section);
  }
}

TEST(FindSectionForRvaTest, FailsOnlyWhenAFieldItNeedsLiesOutsideTheFile) {
  const Bytes whole = TableOf(Numbered({{0x1000, 0x100}, {0x2000, 0x100}}));
  const std::uint32_t second = HeadersOf(whole).section_table + test_pe::kSectionHeaderSize;

  Bytes no_raw = whole;  // the second header's PointerToRawData is cut short
  no_raw.resize(second + test_pe::kPointerToRawData + 3);
  EXPECT_EQ(Found(no_raw, 0x1000), 0);
  EXPECT_EQ(Found(no_raw, 0x3000), std::nullopt);  // never needs it
  EXPECT_THROW(Found(no_raw, 0x2000), ListingFailure);

  Bytes no_address = whole;  // the second header's VirtualAddress is cut short
  no_address.resize(second + test_pe::kVirtualAddress + 2);
  EXPECT_EQ(Found(no_address, 0x1000), 0);  // the first match ends the scan
  EXPECT_THROW(Found(no_address, 0x3000), ListingFailure);

  EXPECT_THROW(Found(Bytes(0x40, 0), 0), ListingFailure);  // no file header at all
}

TEST(SectionDeltaTest, IsModulo2To32) {
  EXPECT_EQ(SectionDelta({.VirtualAddress = 0x2000, .PointerToRawData = 0x400}), 0x1C00u);
  EXPECT_EQ(SectionDelta({.VirtualAddress = 0x400, .PointerToRawData = 0x2000}), 0xFFFFE400u);
}

// The answers after the first must be the scan's for every RVA, from the
// span of the first answer or from the map, for any table: random
// overlapping, empty and wrapping ranges, some cut short by the end of the
// file. A scan that cannot read the table knows no section: a later answer
// is none as well, so that the walk falls back to the directory's delta.
TEST(FindSectionForRvaTest, LaterAnswersAreTheScansOnRandomTables) {
  std::mt19937 random(20261222);
  const std::uint32_t corners[] = {0, 1, 0x1000, 0x1800, 0x2000, 0xFFFFF000, 0xFFFFFFFF};
  auto next = [&] { return static_cast<std::uint32_t>(random()); };
  auto pick = [&] {
    return next() % 3 == 0 ? corners[next() % std::size(corners)] : next() % 0x4000;
  };
  auto delta = [](const std::optional<pe::IMAGE_SECTION_HEADER>& section) {
    return section ? std::optional<std::uint32_t>(SectionDelta(*section)) : std::nullopt;
  };
  auto scanned = [&](const Bytes& bytes, std::uint32_t rva) -> std::optional<std::uint32_t> {
    SectionTable fresh{ViewOf(bytes), kN};
    try {
      return delta(FindSectionForRva(fresh, rva));
    } catch (const ListingFailure&) {
      return std::nullopt;
    }
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<TestSection> sections(next() % 8);
    for (TestSection& s : sections) s = {pick(), pick(), next()};
    Bytes bytes = TableOf(sections);
    if (!sections.empty() && next() % 4 == 0) bytes.resize(bytes.size() - 1 - next() % 60);
    SectionTable walked{ViewOf(bytes), kN};
    try {
      FindSectionForRva(walked, pick());
    } catch (const ListingFailure&) {
    }
    std::vector<std::uint32_t> probes;
    if (walked.first) {
      // Every RVA in the span of the first answer, at its edges and inside.
      const SectionRange span = *walked.first;
      probes = {span.start, span.end - 1, span.start + next() % (span.end - span.start)};
    }
    for (int probe = 0; probe < 40; ++probe) {
      // Around the start of some section, or anywhere.
      probes.push_back(probe < 8 && !sections.empty()
                           ? sections[next() % sections.size()].virtual_address +
                                 static_cast<std::uint32_t>(probe) - 2
                           : pick());
    }
    for (const std::uint32_t rva : probes) {
      ASSERT_EQ(delta(FindSectionForRva(walked, rva)), scanned(bytes, rva))
          << "round " << round << " rva " << rva;
    }
  }
}

}  // namespace
