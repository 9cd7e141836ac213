// The import walk over images built in memory.
#include <functional>

#include <gtest/gtest.h>

#include "image/import_walk.h"
#include "tests/support/listing_check.h"
#include "tests/support/pe_builder.h"

namespace {

Listing Walk(const Bytes& bytes) {
  return WalkListing(ViewOf(bytes));
}

Listing Complete(std::vector<std::string> lines) {
  return {std::move(lines), true};
}
Listing Failed(std::vector<std::string> lines = {}) {
  return {std::move(lines), false};
}

// File offset of descriptor i in ImageImporting's layout.
constexpr std::uint32_t Descriptor(std::uint32_t i) {
  return kIdataFileOffset + 20 * i;
}

// Two modules whose second descriptor has Name 0 and the given
// TimeDateStamp, with a section at RVA 0 so that a text read there lands
// inside the file, on "at zero".
Bytes SecondNameZeroStamped(std::uint32_t stamp) {
  Bytes b = ImageImporting({"A.dll", "B.dll"});
  PutHeaders(b, {.import_rva = kIdataRva,
                 .sections = {{kIdataRva, 0x800, kIdataFileOffset}, {0, 0x100, 0x900}}});
  Put32(b, Descriptor(1) + 4, stamp);
  Put32(b, Descriptor(1) + 0x0C, 0);
  PutText(b, 0x900, "at zero");
  return b;
}

struct WalkCase {
  const char* what;
  std::function<Bytes()> image;
  Listing expected;
};

const WalkCase kWalkCases[] = {
    {"three modules, in table order",
     [] {
       return ImageImporting({"KERNEL32.dll", "user32.DLL", "msvcrt.dll"});
     },
     Complete({"KERNEL32.dll", "user32.DLL", "msvcrt.dll"})},
    {"no modules: the first descriptor ends the table", [] { return ImageImporting({}); },
     Complete({})},
    {"a module listed twice is written twice",
     [] {
       return ImageImporting({"A.dll", "B.dll", "A.dll"});
     },
     Complete({"A.dll", "B.dll", "A.dll"})},
    {"an empty name is an empty line",
     [] {
       return ImageImporting({"A.dll", "", "B.dll"});
     },
     Complete({"A.dll", "", "B.dll"})},
    {"names are written as stored, whatever their bytes",
     [] { return ImageImporting({"\xE9t\xE9 \t.dll"}); }, Complete({"\xE9t\xE9 \t.dll"})},
    {"a bound import (TimeDateStamp all ones) is listed",
     [] {
       Bytes b = ImageImporting({"A.dll", "B.dll"});
       Put32(b, Descriptor(0) + 4, 0xFFFFFFFF);
       return b;
     },
     Complete({"A.dll", "B.dll"})},
    {"thunks alone do not keep the table going",
     [] {
       Bytes b = ImageImporting({"A.dll", "B.dll"});
       PutDescriptors(
           b, Descriptor(2),
           {{.original_first_thunk = 0x2100, .forwarder_chain = 7, .first_thunk = 0x2200}});
       return b;
     },
     Complete({"A.dll", "B.dll"})},
    {"Name 0 with a TimeDateStamp reads a text at 0 minus the delta",
     [] { return SecondNameZeroStamped(1); }, Complete({"A.dll", "at zero"})},
    // Only byte 7 of the descriptor is set: a stamp read a byte early sees
    // four zeros.
    {"a TimeDateStamp of its top byte alone keeps the table going",
     [] { return SecondNameZeroStamped(0x01000000); }, Complete({"A.dll", "at zero"})},
    {"Name 0 with a TimeDateStamp, and nothing at 0 minus the delta",
     [] {
       Bytes b = ImageImporting({"A.dll", "B.dll"});
       Put32(b, Descriptor(1) + 4, 1);
       Put32(b, Descriptor(1) + 0x0C, 0);
       return b;
     },
     Failed({"A.dll"})},
    {"a table without a terminator runs to the end of the file",
     [] {
       Bytes b = ImageImporting({});
       PutText(b, 0x220, "A.dll");  // in .text, at RVA 0x1020
       for (std::uint32_t d = kIdataFileOffset; d + 20 <= kTestImageSize; d += 20) {
         PutDescriptors(b, d, {{.name = 0x1020}});
       }
       return b;
     },
     Failed(std::vector<std::string>((kTestImageSize - kIdataFileOffset) / 20, "A.dll"))},
    {"a name whose NUL lies past the end is not written, not even in part",
     [] {
       Bytes b = ImageImporting({"A.dll", "B.dll"});
       const std::uint32_t last = Descriptor(3) + 6;  // where ImageImporting put "B.dll"
       b.resize(last + 5);                            // "B.dll" without its NUL
       return b;
     },
     Failed({"A.dll"})},
    {"a name outside the file",
     [] {
       Bytes b = ImageImporting({"A.dll", "B.dll"});
       Put32(b, Descriptor(1) + 0x0C, 0x7FFFFFFF);
       return b;
     },
     Failed({"A.dll"})},
    {"a file shorter than 64 bytes", [] { return Bytes(0x3F, 0); }, Failed()},
    {"e_lfanew beyond the end",
     [] {
       Bytes b = ImageImporting({"A.dll"});
       Put32(b, test_pe::kLfanew, kTestImageSize);
       return b;
     },
     Failed()},
    {"import RVA 0 that no section holds: imports nothing",
     [] {
       Bytes b = ImageImporting({"A.dll"});
       PutImportRva(b, 0);
       return b;
     },
     Complete({})},
    {"import RVA that no section holds",
     [] {
       Bytes b = ImageImporting({"A.dll"});
       PutImportRva(b, 0x9000);
       return b;
     },
     Failed()},
    {"no section holds the directory, though its RVA as a file offset is a table",
     [] {
       Bytes b = ImageImporting({"A.dll"});
       // .idata moves away from the directory's RVA; at file offset 0x2000,
       // where that RVA would land with no delta, lies a readable table whose
       // name is at file offset 0x210 (RVA 0x1010 in .text) and 0x1010.
       PutHeaders(b, {.import_rva = kIdataRva,
                      .sections = {{0x1000, 0x100, 0x200}, {0x3000, 0x800, kIdataFileOffset}}});
       PutDescriptors(b, kIdataRva, {{.name = 0x1010}, {}});
       PutText(b, 0x210, "STRAY.dll");
       PutText(b, 0x1010, "STRAY.dll");
       return b;
     },
     Failed()},
    {"a header past NumberOfSections is never tried for the directory",
     [] {
       Bytes b = ImageImporting({"A.dll"});
       PutImportRva(b, 0x9000);
       // The third header, just past the two that the table has.
       PutSection(b, 2, {0x9000, 0x800, kIdataFileOffset});
       return b;
     },
     Failed()},
    {"a header past NumberOfSections is never tried for a name",
     [] {
       Bytes b = ImageImporting({"A.dll", "placeholder"});
       PutSection(b, 2, {0x5000, 0x100, 0x900});
       Put32(b, Descriptor(1) + 0x0C, 0x5010);
       PutText(b, 0x910, "PHANTOM.dll");
       return b;  // 0x5010 with the directory's delta lies past the end
     },
     Failed({"A.dll"})},
    {"a name at the very end of the directory's section is read through the next",
     [] {
       Bytes b = ImageImporting({"A.dll", "placeholder"});
       PutHeaders(b, {.import_rva = kIdataRva,
                      .sections = {{kIdataRva, 0x200, kIdataFileOffset}, {0x2200, 0x100, 0xA00}}});
       Put32(b, Descriptor(1) + 0x0C, 0x2200);
       PutText(b, 0xA00, "NEXT.dll");
       PutText(b, 0x2200 - kIdataDelta, "IDATA DELTA.dll");
       return b;
     },
     Complete({"A.dll", "NEXT.dll"})},
    {"every VirtualSize 0: no section holds the directory",
     [] {
       Bytes b = ImageImporting({"A.dll"});
       PutHeaders(b, {.import_rva = kIdataRva,
                      .sections = {{0x1000, 0, 0x200}, {kIdataRva, 0, kIdataFileOffset}}});
       return b;
     },
     Failed()},
    {"import RVA at VirtualAddress + VirtualSize is outside the section",
     [] {
       Bytes b = ImageImporting({"A.dll"});
       PutHeaders(b, {.import_rva = kIdataRva,
                      .sections = {{0x1000, 0x1000, 0x200}, {0x3000, 0x100, 0x800}}});
       return b;
     },
     Failed()},
    {"two sections hold the directory: the first in the table is used",
     [] {
       Bytes b = ImageImporting({"A.dll"});
       PutHeaders(b, {.import_rva = kIdataRva,
                      .sections = {{kIdataRva, 0x800, kIdataFileOffset}, {0x1000, 0x2000, 0}}});
       return b;
     },
     Complete({"A.dll"})},
    {"no checks of form: no MZ, no PE signature, any Machine",
     [] {
       Bytes b = ImageImporting({"A.dll"});
       const std::uint32_t n = HeadersOf(b).n;
       Put16(b, 0, 0);
       Put32(b, n, 0xDEADBEEF);
       Put16(b, n + test_pe::kMachine, 0x1234);
       return b;
     },
     Complete({"A.dll"})},
    {"e_lfanew near 2^32: offsets wrap and the walk goes on from there",
     [] {
       using namespace test_pe;
       Bytes b(kTestImageSize, 0);
       const std::uint32_t n = 0xFFFFFFFC;
       Put32(b, kLfanew, n);
       Put16(b, n + kNumberOfSections, 1);          // at 0x02
       Put16(b, n + kSizeOfOptionalHeader, 0x100);  // at 0x10: the section table is at 0x114
       Put32(b, n + kImportRvaPe32, kIdataRva);
       PutSection(b, 0, {kIdataRva, 0x800, kIdataFileOffset});
       PutDescriptors(b, Descriptor(0), {{.name = kIdataRva + 0x40}});
       PutText(b, kIdataFileOffset + 0x40, "WRAPPED.dll");
       return b;
     },
     Complete({"WRAPPED.dll"})},
};

TEST(WalkImportsTest, Cases) {
  for (const WalkCase& c : kWalkCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Walk(c.image()), c.expected);
  }
}

// A PE32+ optional header is 16 bytes longer ahead of its data directories,
// so its import directory RVA is at N + 0x90; N + 0x80 is LoaderFlags there.
TEST(WalkImportsTest, TheOptionalHeaderMagicSaysWhereTheImportRvaIs) {
  Bytes plus = ImageImporting({"KERNEL32.dll", "VCRUNTIME140.dll"}, kPe32Plus);
  EXPECT_EQ(Walk(plus), Complete({"KERNEL32.dll", "VCRUNTIME140.dll"}));
  Put32(plus, HeadersOf(plus).n + test_pe::kImportRvaPe32, 0x9000);  // LoaderFlags: not looked at
  EXPECT_EQ(Walk(plus), Complete({"KERNEL32.dll", "VCRUNTIME140.dll"}));

  Bytes pe32 = ImageImporting({"A.dll"});
  Put32(pe32, HeadersOf(pe32).n + test_pe::kImportRvaPe32Plus, 0x9000);  // not PE32's import RVA
  EXPECT_EQ(Walk(pe32), Complete({"A.dll"}));
}

// Names stored in another section than the import directory, with another
// delta, are read through their own section.
TEST(WalkImportsTest, NamesAreReadThroughTheSectionThatHoldsThem) {
  Bytes b = ImageImporting({"IDATA.dll", "placeholder"});
  PutHeaders(b, {.import_rva = kIdataRva,
                 .sections = {{0x1000, 0x100, 0x200},
                              {kIdataRva, 0x200, kIdataFileOffset},
                              {0x5000, 0x100, 0xA00}}});
  Put32(b, Descriptor(1) + 0x0C, 0x5010);
  PutText(b, 0xA10, "RDATA.dll");
  // What the import directory's delta would give for 0x5010:
  PutText(b, 0x5010 - kIdataDelta, "wrong bytes");
  EXPECT_EQ(Walk(b), Complete({"IDATA.dll", "RDATA.dll"}));

  // A name that no section holds is read with the directory's delta.
  Put32(b, Descriptor(1) + 0x0C, 0x3010);
  PutText(b, 0x3010 - kIdataDelta, "no section");
  EXPECT_EQ(Walk(b), Complete({"IDATA.dll", "no section"}));

  // Likewise when the headers after the directory's cannot be read.
  b.resize(0x1000);
  PutHeaders(b, {.import_rva = kIdataRva,
                 .sections = {{kIdataRva, 0x200, kIdataFileOffset}, {0x5000, 0x100, 0xA00}}});
  Put16(b, HeadersOf(b).n + test_pe::kNumberOfSections, 0xFFFF);  // most lie past the end
  Put32(b, Descriptor(1) + 0x0C, 0x5010);
  EXPECT_EQ(Walk(b), Complete({"IDATA.dll", "RDATA.dll"}));
  Put32(b, Descriptor(1) + 0x0C, 0x9010);
  PutText(b, 0x9010 - kIdataDelta, "past the table");
  EXPECT_EQ(Walk(b), Complete({"IDATA.dll", "past the table"}));
}

}  // namespace
