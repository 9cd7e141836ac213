// What every host's file services must do: release all they hold once an
// image is closed, and, with several images open at once, keep each one's
// view, guard and handles its own, so that closing one, in whatever order,
// leaves the others as they were.
#include <gtest/gtest.h>

#include "image/host/host_file.h"
#include "image/import_walk.h"
#include "tests/support/host_file_check.h"
#include "tests/support/listing_check.h"
#include "tests/support/pe_builder.h"
#include "tests/support/scratch.h"

namespace {

std::vector<std::string> g_lines;
bool Capture(std::string_view line) {
  g_lines.emplace_back(line);
  return true;
}

// The listing closes what it opened, whether the walk ends or fails.
TEST(HostFileTest, ListDependenciesOpensWalksAndClosesWhateverTheListingGives) {
  const Bytes whole = ImageImporting({"A.dll", "B.dll"});
  struct {
    const char* what;
    Bytes image;
    std::vector<std::string> lines;
    bool complete;
  } cases[] = {
      {"a complete listing", whole, {"A.dll", "B.dll"}, true},
      {"a listing cut short", Bytes(whole.begin(), whole.begin() + 0x447), {"A.dll"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = WriteFile(c.image).string();
    g_lines.clear();
    EXPECT_EQ(ListDependencies(path.c_str(), Capture), c.complete);
    ExpectNothingHeld(path);
    EXPECT_EQ(g_lines, c.lines);
  }
  g_lines.clear();
  EXPECT_FALSE(ListDependencies((ScratchDir() / "missing").string().c_str(), Capture));
  EXPECT_TRUE(g_lines.empty());
}

// Two images open at once, A.dll's and B.dll's, and their paths.
struct TwoImages {
  std::string a = WriteFile(ImageImporting({"A.dll"})).string();
  std::string b = WriteFile(ImageImporting({"B.dll"})).string();
  std::optional<HostImage> first = OpenHostImage(a.c_str());
  std::optional<HostImage> second = OpenHostImage(b.c_str());
};

TEST(HostFileTest, ImagesOpenAtOnceCloseInEitherOrder) {
  for (const bool first_opened_closes_first : {true, false}) {
    SCOPED_TRACE(first_opened_closes_first ? "closed in the order opened" : "closed in reverse");
    TwoImages open;
    ASSERT_TRUE(open.first && open.second);
    EXPECT_EQ(WalkListing(open.first->view), (Listing{{"A.dll"}, true}));
    EXPECT_EQ(WalkListing(open.second->view), (Listing{{"B.dll"}, true}));

    HostImage& closed = first_opened_closes_first ? *open.first : *open.second;
    HostImage& kept = first_opened_closes_first ? *open.second : *open.first;
    const std::string& closed_path = first_opened_closes_first ? open.a : open.b;
    const std::string& kept_path = first_opened_closes_first ? open.b : open.a;
    const std::string kept_module = first_opened_closes_first ? "B.dll" : "A.dll";
    CloseHostImage(closed);
    ExpectNothingHeld(closed_path);
    // The one left open still reads, and is still guarded.
    EXPECT_EQ(WalkListing(kept.view), (Listing{{kept_module}, true}));
    LoseTheViewAndRead(kept, kept_path);
    CloseHostImage(kept);
    ExpectNothingHeld(kept_path);
    ExpectTheNextViewStartsAfresh(closed_path);
  }
}

// A page lost in one of two open images is that image's loss alone: the
// other's flag stays down and its reads read.
TEST(HostFileTest, APageLostInOneImageLeavesTheOtherWhole) {
  for (const bool first_is_lost : {true, false}) {
    SCOPED_TRACE(first_is_lost ? "the first opened is lost" : "the second opened is lost");
    TwoImages open;
    ASSERT_TRUE(open.first && open.second);
    HostImage& lost = first_is_lost ? *open.first : *open.second;
    HostImage& kept = first_is_lost ? *open.second : *open.first;
    LoseTheViewAndRead(lost, first_is_lost ? open.a : open.b);
    ASSERT_NE(kept.view.page_lost, nullptr);
    EXPECT_EQ(*kept.view.page_lost, 0);
    EXPECT_EQ(WalkListing(kept.view), (Listing{{first_is_lost ? "B.dll" : "A.dll"}, true}));
    CloseHostImage(*open.first);
    CloseHostImage(*open.second);
  }
}

// As many images as can be guarded open at once; one more fails to open and
// holds nothing, and once one is closed the next opens.
TEST(HostFileTest, OneImageMoreThanCanBeGuardedDoesNotOpen) {
  const std::string path = WriteFile(ImageImporting({"A.dll"})).string();
  std::vector<HostImage> open;
  for (std::size_t i = 0; i < kMaxMappedRanges; ++i) {
    std::optional<HostImage> image = OpenHostImage(path.c_str());
    ASSERT_TRUE(image.has_value()) << "image " << i;
    open.push_back(*image);
  }
  const std::string other = WriteFile(ImageImporting({"B.dll"})).string();
  EXPECT_FALSE(OpenHostImage(other.c_str()).has_value());
  ExpectNothingHeld(other);
  CloseHostImage(open.back());
  open.pop_back();
  std::optional<HostImage> image = OpenHostImage(other.c_str());
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(WalkListing(image->view), (Listing{{"B.dll"}, true}));
  CloseHostImage(*image);
  for (HostImage& each : open) CloseHostImage(each);
  ExpectNothingHeld(path);
}

}  // namespace
