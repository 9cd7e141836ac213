// This host's file services: what opens, what does not, and a file that
// shrinks while it is mapped.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "image/host_file.h"
#include "image/import_walk.h"
#include "tests/host_file_check.h"
#include "tests/listing_check.h"
#include "tests/pe_builder.h"
#include "tests/scratch.h"

namespace {

std::vector<std::string> g_lines;
void Capture(std::string_view line) {
  g_lines.emplace_back(line);
}

TEST(HostFileTest, OnlyNonEmptyOrdinaryFilesOpen) {
  const std::filesystem::path dir = ScratchDir();
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty = WriteFile({}, "empty.exe");
  const std::string missing = dir / "missing.exe";
  // A FIFO with no writer must not block the open.
  for (const std::string& path : {std::string(), missing, dir.string(), fifo, empty,
                                  std::string("/dev/zero"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(OpenHostImage(path.c_str()).has_value());
  }
  std::optional<HostImage> image = OpenHostImage(WriteFile({1, 2, 3}).c_str());
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->view.size, 3u);
  EXPECT_EQ(ReadU16(image->view, 1), 0x0302);
  CloseHostImage(*image);
}

TEST(HostFileTest, ListDependenciesOpensWalksAndCloses) {
  g_lines.clear();
  const std::string path = WriteFile(ImageImporting({"A.dll", "B.dll"}));
  EXPECT_TRUE(ListDependencies(path.c_str(), Capture));
  EXPECT_EQ(g_lines, (std::vector<std::string>{"A.dll", "B.dll"}));
  g_lines.clear();
  EXPECT_FALSE(ListDependencies((ScratchDir() / "missing").c_str(), Capture));
  EXPECT_TRUE(g_lines.empty());
}

// Another process may truncate the file while it is mapped. Pages past the
// new end can no longer be read; a read there fails like one outside the
// file, the names read before it stay, and later reads fail too.
TEST(HostFileTest, AFileTruncatedWhileMappedFailsTheReadsPastItsNewEnd) {
  const long page = sysconf(_SC_PAGESIZE);
  const auto far = static_cast<std::uint32_t>(3 * page);
  Bytes bytes = ImageImporting({"NEAR.dll", "placeholder"});
  // The second name lies three pages in, past where the file will end.
  PutHeaders(bytes, {.import_rva = kIdataRva, .sections = {{kIdataRva, far, kIdataFileOffset}}});
  Put32(bytes, kIdataFileOffset + 20 + 0x0C, kIdataRva + far - kIdataFileOffset);
  PutText(bytes, far, "FAR.dll");
  bytes.resize(4 * static_cast<std::size_t>(page));
  const std::string path = WriteFile(bytes);

  std::optional<HostImage> image = OpenHostImage(path.c_str());
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(truncate(path.c_str(), page), 0);
  EXPECT_EQ(WalkListing(image->view), (Listing{{"NEAR.dll"}, false}));
  EXPECT_THROW(ReadU32(image->view, 0), ListingFailure) << "a lost page poisons the view";
  CloseHostImage(*image);
  ExpectTheNextViewStartsAfresh(path);
}

}  // namespace
