// What every host's file services must do: release all they hold once a
// file is closed, and keep one file open at a time.
#include <gtest/gtest.h>

#include "image/host/host_file.h"
#include "image/host/list_imports.h"
#include "tests/support/host_file_check.h"
#include "tests/support/listing_check.h"
#include "tests/support/pe_builder.h"
#include "tests/support/scratch.h"

namespace {

std::vector<std::string> g_lines;
bool Capture(void*, std::string_view line) {
  g_lines.emplace_back(line);
  return true;
}

// The listing closes what it opened, whether the walk ends or fails.
TEST(HostFileTest, TheListingOpensWalksAndClosesWhateverItGives) {
  const Bytes whole = ImageImporting({"A.dll", "B.dll"});
  struct {
    const char* what;
    Bytes image;
    std::vector<std::string> lines;
    ListingOutcome outcome;
  } cases[] = {
      {"a complete listing", whole, {"A.dll", "B.dll"}, ListingOutcome::kComplete},
      {"a listing cut short",
       Bytes(whole.begin(), whole.begin() + 0x447),
       {"A.dll"},
       ListingOutcome::kCutShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = WriteFile(c.image).string();
    g_lines.clear();
    EXPECT_EQ(ListImports(path.c_str(), Capture, nullptr), c.outcome);
    ExpectNothingHeld(path);
    EXPECT_EQ(g_lines, c.lines);
  }
  g_lines.clear();
  EXPECT_EQ(ListImports((ScratchDir() / "missing").string().c_str(), Capture, nullptr),
            ListingOutcome::kCannotOpen);
  EXPECT_TRUE(g_lines.empty());
}

// One file is open at a time: a second open meanwhile, of another file or
// of the same, fails, holds nothing of its file, and leaves the first as it
// was: still read, still guarded. Once the first is closed, the next opens
// afresh.
TEST(HostFileTest, AnOpenWhileAFileIsOpenFailsAndLeavesThatOneAsItWas) {
  for (const bool same_file : {false, true}) {
    SCOPED_TRACE(same_file ? "the same file again" : "another file");
    const std::string a = WriteFile(ImageImporting({"A.dll"})).string();
    const std::string b = WriteFile(ImageImporting({"B.dll"})).string();
    const std::string& second = same_file ? a : b;
    HostFile* first = OpenHostFile(a.c_str());
    ASSERT_NE(first, nullptr);
    ListingOutcome refused = ListingOutcome::kComplete;
    EXPECT_EQ(OpenHostFile(second.c_str(), &refused), nullptr);
    EXPECT_EQ(refused, ListingOutcome::kBusy);
    if (!same_file) ExpectNothingHeld(b);
    g_lines.clear();
    EXPECT_EQ(ListImports(second.c_str(), Capture, nullptr), ListingOutcome::kBusy);
    EXPECT_TRUE(g_lines.empty());
    EXPECT_EQ(WalkListing(HostFileView(*first)), (Listing{{"A.dll"}, true}));
    LoseTheViewAndRead(*first, a);
    CloseHostFile(*first);
    ExpectNothingHeld(a);
    ExpectTheNextViewStartsAfresh(b);
  }
}

}  // namespace
