// Properties of the listing over real images, whole, cut short and with
// every field that the walk reads set to values chosen to break it. Names
// are compared as the tool writes them, not split at line feeds: a hostile
// name may hold line feeds of its own. They start the tool over a thousand
// times: the suite's name ends in SlowTest (tests/README.md).
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "image/import_walk.h"
#include "tests/support/listing_check.h"
#include "tests/support/real_images.h"
#include "tests/support/run_tool.h"

namespace {

Bytes Load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool StartsWith(const std::vector<std::string>& whole, const std::vector<std::string>& part) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Every prefix of the file, walked in memory: the lines are whole lines of
// the full listing, in order, and once a prefix holds all that the walk
// reads, every longer one does too and lists it all. A few of them go
// through the tool to check its exit status as well.
TEST(PropertiesSlowTest, EveryPrefixListsAPrefixOfTheListing) {
  const std::vector<RealImage>& images = RealImagesNotingMissing();
  if (images.empty()) GTEST_SKIP() << "no real images";
  for (const RealImage& image : images) {
    SCOPED_TRACE(image.what);
    const Bytes bytes = Load(image.path);
    std::size_t first_complete = bytes.size() + 1;
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
      const CheckedListing listing = CheckListing(bytes.data(), size);
      ASSERT_EQ(listing.broken, "") << "prefix " << size;
      ASSERT_TRUE(StartsWith(image.oracle, listing.lines)) << "prefix " << size;
      if (listing.complete && first_complete > size) first_complete = size;
      ASSERT_EQ(listing.complete, size >= first_complete) << "prefix " << size;
      if (listing.complete) {
        ASSERT_EQ(listing.lines, image.oracle) << "prefix " << size;
      }
    }
    ASSERT_LE(first_complete, bytes.size());
    for (std::size_t size : {std::size_t{0}, std::size_t{0x40}, bytes.size() / 3,
                             first_complete - 1, first_complete, bytes.size()}) {
      Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
      const ToolRun run = RunTool({WriteFile(prefix).string()});
      EXPECT_EQ(run.out, Lines(CheckListing(prefix.data(), prefix.size()).lines))
          << "prefix " << size;
      EXPECT_EQ(run.exit_status, size >= first_complete ? 0 : 1) << "prefix " << size;
      EXPECT_EQ(run.err, "");
    }
  }
}

struct Field {
  std::string what;
  std::uint32_t offset;
  bool wide;  // 32 bits, else 16
};

// Where the fields that the walk reads are in a well-formed image.
std::vector<Field> FieldsOf(const Bytes& bytes) {
  using namespace test_pe;
  const ImageView view = ViewOf(bytes);
  const HeadersAt at = HeadersOf(bytes);
  const std::uint32_t n = at.n;
  const std::uint32_t import_rva = ReadU32(view, at.import_rva_at);
  std::vector<Field> fields = {{"e_lfanew", kLfanew, true},
                               {"NumberOfSections", n + kNumberOfSections, false},
                               {"SizeOfOptionalHeader", n + kSizeOfOptionalHeader, false},
                               {"Magic", n + kOptionalHeader, false},
                               {"import RVA", at.import_rva_at, true}};
  for (std::uint32_t i = 0; i < at.number_of_sections; ++i) {
    const std::uint32_t header = at.section_table + kSectionHeaderSize * i;
    const std::string which = "section " + std::to_string(i) + " ";
    fields.push_back({which + "VirtualSize", header + kVirtualSize, true});
    fields.push_back({which + "VirtualAddress", header + kVirtualAddress, true});
    fields.push_back({which + "PointerToRawData", header + kPointerToRawData, true});
  }
  SectionTable sections{view, n};
  const std::uint32_t delta = SectionDelta(*FindSectionForRva(sections, import_rva));
  for (std::uint32_t d = import_rva - delta, i = 0;; d += kDescriptorSize, ++i) {
    const std::string which = "descriptor " + std::to_string(i) + " ";
    fields.push_back({which + "TimeDateStamp", d + kTimeDateStamp, true});
    fields.push_back({which + "Name", d + kName, true});
    if (ReadU32(view, d + kTimeDateStamp) == 0 && ReadU32(view, d + kName) == 0) break;
  }
  return fields;
}

TEST(PropertiesSlowTest, HostileFieldValuesNeverBreakTheTool) {
  const std::vector<RealImage>& images = RealImagesNotingMissing();
  if (images.empty()) GTEST_SKIP() << "no real images";
  for (const RealImage& image : images) {
    SCOPED_TRACE(image.what);
    const Bytes bytes = Load(image.path);
    const auto size = static_cast<std::uint32_t>(bytes.size());
    const std::uint32_t values[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFEC, 0xFFFFFFFF, size};
    for (const Field& field : FieldsOf(bytes)) {
      for (std::uint32_t value : values) {
        SCOPED_TRACE(testing::Message() << field.what << " = " << value);
        Bytes hostile = bytes;
        if (field.wide) {
          Put32(hostile, field.offset, value);
        } else {
          Put16(hostile, field.offset, static_cast<std::uint16_t>(value));
        }
        // The walk in memory checks that each line is a NUL-terminated text of
        // the file; the tool must write exactly those lines.
        const CheckedListing listing = CheckListing(hostile.data(), hostile.size());
        ASSERT_EQ(listing.broken, "");
        const ToolRun run = RunTool({WriteFile(hostile).string()});
        ASSERT_EQ(run.signal, 0);
        ASSERT_EQ(run.exit_status, listing.complete ? 0 : 1);
        ASSERT_EQ(run.err, "");
        ASSERT_EQ(run.out, Lines(listing.lines));
      }
    }
  }
}

}  // namespace
