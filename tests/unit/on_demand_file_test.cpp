// The view that the WebAssembly hosts fill on demand, built here over bytes
// in memory with a read of the test's own that records what it was asked
// for, so that what the walk makes it read can be seen.
#include "image/host/on_demand_file.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "image/import_walk.h"
#include "tests/support/listing_check.h"
#include "tests/support/pe_builder.h"

namespace {

constexpr auto kPage = static_cast<std::uint32_t>(kOnDemandPage);

struct Read {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const Read&) const = default;
};
void PrintTo(const Read& read, std::ostream* out) {
  *out << "{" << read.offset << ", " << read.length << "}";
}

// A file of the given bytes behind a view filled on demand. Reads from
// `short_from` on give back fewer bytes than asked for, as from a file that
// shrank; every read is recorded.
struct FakeFile : OnDemandFile {
  Bytes content;
  std::uint64_t short_from = UINT64_MAX;
  mutable std::vector<Read> reads;
};

bool ReadFake(const OnDemandFile& view, std::byte* into, std::uint64_t offset,
              std::uint64_t length) {
  const auto& file = static_cast<const FakeFile&>(view);
  file.reads.push_back({offset, length});
  if (offset + length > file.content.size() || offset + length > file.short_from) return false;
  std::memcpy(into, file.content.data() + offset, static_cast<std::size_t>(length));
  return true;
}

// A view of `file`'s content, made as the hosts make theirs.
ImageView Open(FakeFile& file) {
  EXPECT_TRUE(ReserveOnDemandFile(file, file.content.size()));
  file.read_file = ReadFake;
  return ViewOfOnDemandFile(file);
}

Listing Complete(std::vector<std::string> lines) {
  return {std::move(lines), true};
}
Listing Failed(std::vector<std::string> lines = {}) {
  return {std::move(lines), false};
}

// The pages of `reads`, each read's first and last.
std::vector<std::uint64_t> PagesRead(const std::vector<Read>& reads) {
  std::vector<std::uint64_t> pages;
  for (const Read& read : reads) {
    for (std::uint64_t page = read.offset / kOnDemandPage;
         page <= (read.offset + read.length - 1) / kOnDemandPage; ++page) {
      pages.push_back(page);
    }
  }
  return pages;
}

class OnDemandFileTest : public ::testing::Test {
 protected:
  void TearDown() override { ReleaseOnDemandFile(file_); }
  FakeFile file_;
};

TEST_F(OnDemandFileTest, ReadsOnlyThePagesThatTheWalkTouches) {
  // The headers and the import directory in the first page, then 64 MiB
  // that the walk never reads, then one name in a page of its own.
  file_.content = ImageImporting({"KERNEL32.dll", "far"});
  const std::uint32_t far = 1024 * kPage;
  Put32(file_.content, kIdataFileOffset + 20 + 0x0C, kIdataRva - kIdataFileOffset + far);
  PutText(file_.content, far, "FAR.dll");
  file_.content.resize(far + kPage);
  EXPECT_EQ(WalkListing(Open(file_)), Complete({"KERNEL32.dll", "FAR.dll"}));
  // Each page once, and nothing past the end of the file.
  EXPECT_EQ(PagesRead(file_.reads), (std::vector<std::uint64_t>{0, far / kPage}));
  for (const Read& read : file_.reads) {
    EXPECT_LE(read.offset + read.length, file_.content.size());
  }
}

TEST_F(OnDemandFileTest, ReadsARunOfUnreadPagesAtOnceAndTheLastOnlyToTheEnd) {
  // Four pages, the last of them 100 bytes; a read from just before the end
  // of the first to just into the last.
  file_.content.assign(std::size_t{3} * kPage + 100, std::uint8_t{1});
  const ImageView view = Open(file_);
  ASSERT_TRUE(view.host->make_present(*view.host, kOnDemandPage - 2, 2 * kOnDemandPage + 4));
  EXPECT_EQ(file_.reads, (std::vector<Read>{{0, 3 * kOnDemandPage + 100}}));
  EXPECT_EQ(std::to_integer<int>(view.data[3 * kPage + 99]), 1);
  // Pages already read are not read again.
  file_.reads.clear();
  ASSERT_TRUE(view.host->make_present(*view.host, 0, 3 * kOnDemandPage + 100));
  EXPECT_EQ(file_.reads, (std::vector<Read>{}));
}

TEST_F(OnDemandFileTest, ReadsBothPagesOfAFieldAcrossTheirBoundary) {
  // Two pages that nothing has read yet, as where a header lies past the
  // first 64 KiB.
  file_.content.assign(std::size_t{3} * kPage, std::uint8_t{0});
  Put32(file_.content, 2 * kPage - 2, 0xA1B2C3D4);
  const ImageView view = Open(file_);
  EXPECT_EQ(ReadU32(view, 2 * kPage - 2), 0xA1B2C3D4u);
  EXPECT_EQ(file_.reads, (std::vector<Read>{{kOnDemandPage, 2 * kOnDemandPage}}));
}

TEST_F(OnDemandFileTest, AReadThatComesBackShortEndsTheListingThereAndForGood) {
  // The second name lies in a page that the file no longer holds whole.
  file_.content = ImageImporting({"A.dll", "far"});
  const std::uint32_t far = 4 * kPage;
  Put32(file_.content, kIdataFileOffset + 20 + 0x0C, kIdataRva - kIdataFileOffset + far);
  PutText(file_.content, far, "FAR.dll");
  file_.short_from = far;
  const ImageView view = Open(file_);
  EXPECT_EQ(WalkListing(view), Failed({"A.dll"}));
  EXPECT_TRUE(file_.failed);
  // Once a read failed, nothing more is read, even of pages that could be.
  file_.reads.clear();
  EXPECT_FALSE(view.host->make_present(*view.host, 2 * kOnDemandPage, 1));
  EXPECT_EQ(file_.reads, (std::vector<Read>{}));
}

TEST_F(OnDemandFileTest, ANameIsSearchedForItsEndPageByPage) {
  // A name that runs over three pages: each is read as the search for the
  // NUL reaches it, and none past the one that holds the NUL.
  const std::uint32_t at = kPage - 10;
  const std::string name(std::size_t{2} * kPage, 'N');
  file_.content.assign(std::size_t{6} * kPage, std::uint8_t{'x'});
  PutText(file_.content, at, name);
  const ImageView view = Open(file_);
  std::string copy;
  EXPECT_EQ(ReadText(view, at, copy), name);
  EXPECT_EQ(PagesRead(file_.reads), (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_TRUE(copy.empty()) << "a view that keeps its bytes hands the name on uncopied";
}

// The edges of the pages: a range reads the pages it touches, no more and
// none past the end of the file, and they then hold the file's bytes.
TEST(OnDemandFileEdgesTest, ARangeReadsThePagesItTouchesAndNoMore) {
  const struct {
    const char* what;
    std::uint64_t size;
    std::uint64_t offset;
    std::uint64_t length;
    std::vector<Read> reads;
  } cases[] = {
      {"nothing at the start", 3 * kOnDemandPage, 0, 0, {}},
      {"nothing at a page boundary", 3 * kOnDemandPage, kOnDemandPage, 0, {}},
      {"a page that ends on a boundary", 3 * kOnDemandPage, 0, kOnDemandPage, {{0, kOnDemandPage}}},
      {"a byte that starts on a boundary",
       3 * kOnDemandPage,
       kOnDemandPage,
       1,
       {{kOnDemandPage, kOnDemandPage}}},
      {"the last byte of a file of whole pages",
       2 * kOnDemandPage,
       2 * kOnDemandPage - 1,
       1,
       {{kOnDemandPage, kOnDemandPage}}},
      {"a file of one byte", 1, 0, 1, {{0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFile file;
    file.content.resize(static_cast<std::size_t>(c.size));
    for (std::size_t i = 0; i < file.content.size(); ++i) {
      file.content[i] = static_cast<std::uint8_t>(i % 251 + 1);
    }
    const ImageView view = Open(file);
    EXPECT_TRUE(view.host->make_present(*view.host, c.offset, c.length));
    EXPECT_EQ(file.reads, c.reads);
    for (auto at = static_cast<std::size_t>(c.offset); at < c.offset + c.length; ++at) {
      ASSERT_EQ(std::to_integer<std::uint8_t>(view.data[at]), file.content[at]) << "byte " << at;
    }
    EXPECT_FALSE(file.failed);
    ReleaseOnDemandFile(file);
  }
}

// The value of the `width` bytes at `offset`, least significant first.
std::uint32_t LittleEndian(const Bytes& bytes, std::uint32_t offset, std::uint32_t width) {
  std::uint32_t value = 0;
  for (std::uint32_t i = width; i-- > 0;) value = value << 8 | bytes[offset + i];
  return value;
}

// The bounded reads at the edges of a file's last page, as the walk makes
// them: a file of exactly one page, one of a page and a byte, one whose
// last page is short. Each read gives the file's own bytes, asks the file
// for the pages it touches (a text, page by page as its search for the NUL
// goes) and for nothing past the file's end; one that runs past the end
// fails and asks the file for nothing.
TEST(OnDemandFileEdgesTest, TheReadsAtTheLastPageGiveTheFilesBytesAndNothingPastIt) {
  enum class Access { kU16, kU32, kText };
  const struct {
    const char* what;
    std::uint64_t size;
    Access access;
    std::uint32_t offset;
    bool fails;
    std::vector<Read> reads;
  } cases[] = {
      {"one page: its last field", kPage, Access::kU32, kPage - 4, false, {{0, kPage}}},
      {"one page: its last two bytes", kPage, Access::kU16, kPage - 2, false, {{0, kPage}}},
      {"one page: a field across its end", kPage, Access::kU32, kPage - 2, true, {}},
      {"one page: a text that its last byte ends",
       kPage,
       Access::kText,
       kPage - 3,
       false,
       {{0, kPage}}},
      {"a page and a byte: a field over both",
       kPage + 1,
       Access::kU16,
       kPage - 1,
       false,
       {{0, kPage + 1}}},
      {"a page and a byte: the byte alone, as a text",
       kPage + 1,
       Access::kText,
       kPage,
       false,
       {{kPage, 1}}},
      {"a page and a byte: a field across its end", kPage + 1, Access::kU16, kPage, true, {}},
      {"a short last page: its last field",
       2 * kPage + 100,
       Access::kU32,
       2 * kPage + 96,
       false,
       {{2 * kOnDemandPage, 100}}},
      {"a short last page: a field from the page before",
       2 * kPage + 100,
       Access::kU32,
       2 * kPage - 2,
       false,
       {{kOnDemandPage, kOnDemandPage + 100}}},
      {"a short last page: a text from the page before to its end",
       2 * kPage + 100,
       Access::kText,
       2 * kPage - 7,
       false,
       {{kOnDemandPage, kOnDemandPage}, {2 * kOnDemandPage, 100}}},
      {"a short last page: a field across its end",
       2 * kPage + 100,
       Access::kU32,
       2 * kPage + 97,
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFile file;
    file.content.resize(static_cast<std::size_t>(c.size));
    for (std::size_t i = 0; i < file.content.size(); ++i) {
      file.content[i] = static_cast<std::uint8_t>(i % 251 + 1);
    }
    // Each text ends at the file's last byte.
    file.content.back() = 0;
    const Bytes& bytes = file.content;
    const ImageView view = Open(file);
    switch (c.access) {
      case Access::kU16:
        if (c.fails) {
          EXPECT_THROW(ReadU16(view, c.offset), ListingFailure);
        } else {
          EXPECT_EQ(ReadU16(view, c.offset), LittleEndian(bytes, c.offset, 2));
        }
        break;
      case Access::kU32:
        if (c.fails) {
          EXPECT_THROW(ReadU32(view, c.offset), ListingFailure);
        } else {
          EXPECT_EQ(ReadU32(view, c.offset), LittleEndian(bytes, c.offset, 4));
        }
        break;
      case Access::kText:
        EXPECT_EQ(
            TextAt(view, c.offset),
            std::string(bytes.begin() + static_cast<std::ptrdiff_t>(c.offset), bytes.end() - 1));
        break;
    }
    EXPECT_EQ(file.reads, c.reads);
    EXPECT_FALSE(file.failed);
    ReleaseOnDemandFile(file);
  }
}

// The bytes that this process has taken from malloc and not given back;
// -1 where the C library does not say.
long long BytesInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks) + static_cast<long long>(info.hblkhd);
#else
  return -1;
#endif
}

// What the WebAssembly hosts give back at each close, over thousands of
// views of a file whose every other listing fails a read: the memory of its
// bytes and of its page flags, and a record from which the next view starts
// afresh (no failed read, no bytes, carried over).
TEST(OnDemandFileReserveTest, ReleaseGivesBackAllAndTheNextViewStartsAfresh) {
  FakeFile file;
  file.content = ImageImporting({"A.dll", "far"});
  const std::uint32_t far = 2 * kPage;
  Put32(file.content, kIdataFileOffset + 20 + 0x0C, kIdataRva - kIdataFileOffset + far);
  PutText(file.content, far, "FAR.dll");
  file.content.resize(std::size_t{far} + kPage);
  file.reads.reserve(16);
  if (BytesInUse() <= 0) GTEST_SKIP() << "this C library does not say how much memory is in use";
  // Counted once the C library's allocator has settled, which a static
  // glibc's does only after a hundred views or so.
  long long before = 0;
  int otherwise = 0;
  for (int i = 0; i < 2000; ++i) {
    if (i == 500) before = BytesInUse();
    file.short_from = i % 2 == 0 ? UINT64_MAX : far;
    file.reads.clear();
    const Listing expected = i % 2 == 0 ? Complete({"A.dll", "FAR.dll"}) : Failed({"A.dll"});
    if (WalkListing(Open(file)) != expected) ++otherwise;
    ReleaseOnDemandFile(file);
    if (file.data != nullptr || file.filled != nullptr || file.size != 0) ++otherwise;
  }
  EXPECT_EQ(otherwise, 0) << "views that listed otherwise, or a record not cleared";
  // A view that kept anything would keep it 1,500 times over; the C
  // library's own bookkeeping may move by a few bytes once.
  EXPECT_LT(BytesInUse() - before, 1500) << "memory not given back: less than a byte a view";
}

TEST(OnDemandFileReserveTest, AnEmptyFileOrOneLargerThanTheAddressSpaceIsNoView) {
  OnDemandFile view;
  EXPECT_FALSE(ReserveOnDemandFile(view, 0));
  // Where a size_t holds every size, the allocation decides, and a test of
  // it would only test the allocator.
  if (sizeof(std::size_t) < sizeof(std::uint64_t)) {
    EXPECT_FALSE(ReserveOnDemandFile(view, (std::uint64_t{1} << 32) + 1));
  }
  EXPECT_EQ(view.data, nullptr);
  EXPECT_EQ(view.make_present, nullptr);
}

}  // namespace
