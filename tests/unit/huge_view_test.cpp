// Views of 4 GiB and more, where every 32-bit offset lies inside the view.
// They are made from anonymous or repeated mappings, so that they cost little
// real memory, but walking them takes seconds: the suite's name ends in
// SlowTest, which keeps it out of the quick loop (tests/README.md).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "image/host/list_imports.h"
#include "image/import_walk.h"
#include "tests/support/listing_check.h"
#include "tests/support/pe_builder.h"

namespace {

#if SIZE_MAX > UINT32_MAX

constexpr std::uint32_t kMax = 0xFFFFFFFF;

// On a view of 4 GiB or more a read at a 32-bit offset may run past 2^32;
// the bounds test must not wrap there.
TEST(HugeViewSlowTest, ReadsNearTwoToThe32InAHugeView) {
  const std::uint64_t size = (std::uint64_t{1} << 32) + 4096;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* bytes = static_cast<unsigned char*>(memory);
  const unsigned char word[] = {0x11, 0x22, 0x33, 0x44};
  std::memcpy(bytes + kMax - 1, word, sizeof word);
  std::memcpy(bytes + (std::uint64_t{1} << 32) + 2, "ok", 3);
  const ImageView view{static_cast<const std::byte*>(memory), size};
  EXPECT_EQ(ReadU32(view, kMax - 1), 0x44332211u);
  EXPECT_EQ(ReadU16(view, kMax), 0x3322u);
  EXPECT_EQ(TextAt(view, kMax - 1), std::string("\x11\x22\x33\x44ok"));
  munmap(memory, size);
}

// In a view of 4 GiB or more every 32-bit offset can be read, so a table of
// descriptors that never ends must be stopped: it fails once it has gone all
// the way round. The view repeats one small block of memory, mapped over and
// over, so that the test needs little real memory.
TEST(HugeViewSlowTest, AnEndlessTableInAFourGibViewStopsAfterGoingRound) {
  const std::uint64_t size = std::uint64_t{1} << 32;
  const std::size_t block = static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) * 256;
  // Bytes 01 00 00 00 over and over: a 32-bit word read at any offset is
  // nonzero, so no descriptor ends the table, and every name is "" or
  // "\x01". The header fields below keep that true: none of them makes four
  // zero bytes in a row.
  Bytes pattern(block, 0);
  for (std::uint32_t at = 0; at < block; at += 4) pattern[at] = 1;
  const int fd = memfd_create("descriptors", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, pattern.data(), block), static_cast<ssize_t>(block));
  auto* base = static_cast<std::byte*>(
      mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  for (std::uint64_t at = block; at < size; at += block) {
    ASSERT_NE(mmap(base + at, block, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0), MAP_FAILED);
  }
  close(fd);
  Bytes first = pattern;
  PutHeaders(first,
             {.e_lfanew = 0x40, .import_rva = 0x1001, .sections = {{0x10, 0xFFFFFFE0, 0x10}}});
  ASSERT_NE(
      mmap(base, block, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0),
      MAP_FAILED);
  std::memcpy(base, first.data(), block);

  static std::uint64_t lines;
  lines = 0;
  const ListingOutcome outcome = ListImportsFromMemory(
      base, static_cast<std::size_t>(size),
      [](void*, std::string_view) {
        ++lines;
        return true;
      },
      nullptr);
  EXPECT_EQ(outcome, ListingOutcome::kEndless);
  EXPECT_EQ(lines, (size + 19) / 20);  // one descriptor every 20 bytes, all the way round
  munmap(base, size);
}

// In a view of exactly 4 GiB, an e_lfanew of 0xFFFFFFE7 puts the Magic on
// the last byte of the view, where its two bytes do not fit, while every
// other field wraps round to the start. The image is then read as PE32, as
// though the Magic had never been asked for.
TEST(HugeViewSlowTest, AMagicThatDoesNotFitIsReadAsPe32) {
  const std::uint64_t size = std::uint64_t{1} << 32;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* bytes = static_cast<unsigned char*>(memory);
  auto put32 = [&](std::uint32_t offset, std::uint32_t value) {
    for (std::uint32_t i = 0; i < 4; ++i)
      bytes[offset + i] = static_cast<unsigned char>(value >> 8 * i);
  };
  using namespace test_pe;
  const std::uint32_t n = 0xFFFFFFE7;
  put32(kLfanew, n);
  bytes[n + kNumberOfSections] = 1;
  bytes[n + kSizeOfOptionalHeader] = 0x19;  // the section table is at 0x18
  bytes[kMax] = 0x0B;                       // the Magic's first byte; its second is past the end
  put32(n + kImportRvaPe32, 0x2000);        // at 0x67
  put32(0x18 + kVirtualSize, 0x1000);
  put32(0x18 + kVirtualAddress, 0x2000);
  put32(0x18 + kPointerToRawData, 0x400);
  put32(0x400 + kName, 0x2100);  // one descriptor's
  std::memcpy(bytes + 0x500, "FIT.dll", 8);
  EXPECT_EQ(WalkListing({static_cast<const std::byte*>(memory), size}),
            (Listing{{"FIT.dll"}, true}));
  // The entry, from memory, lists the same; and once the name runs to the
  // end of the view unterminated, it is cut short there: MZ is at 0 and the
  // PE signature, whole just inside the end, is asked of the bytes at e_lfanew.
  const auto list = [&] {
    std::vector<std::string> names;
    const ListingOutcome outcome = ListImportsFromMemory(
        memory, static_cast<std::size_t>(size),
        [](void* taken, std::string_view name) {
          static_cast<std::vector<std::string>*>(taken)->emplace_back(name);
          return true;
        },
        &names);
    return std::pair{outcome, names};
  };
  EXPECT_EQ(list(), std::pair(ListingOutcome::kComplete, std::vector<std::string>{"FIT.dll"}));
  bytes[0] = 'M';
  bytes[1] = 'Z';
  put32(n, 0x00004550);                         // "PE\0\0"
  put32(0x400 + kName, 0x2000 + kMax - 0x400);  // at the view's last byte
  bytes[kMax] = 'X';
  EXPECT_EQ(list(), std::pair(ListingOutcome::kCutShort, std::vector<std::string>{}));
  munmap(memory, size);
}

#else

TEST(HugeViewSlowTest, NeedA64BitAddressSpace) {
  GTEST_SKIP() << "a 32-bit address space has no room for a view of 4 GiB";
}

#endif

}  // namespace
