// The listing's entry as a program calls it: the names handed to the sink
// and the one outcome, for a file by its name and for the same bytes in
// memory.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "image/host/list_imports.h"
#include "tests/support/pe_builder.h"
#include "tests/support/scratch.h"

namespace {

struct Taken {
  std::vector<std::string> names;
  std::size_t stop_after = std::numeric_limits<std::size_t>::max();
};

bool Take(void* context, std::string_view name) {
  auto& taken = *static_cast<Taken*>(context);
  taken.names.emplace_back(name);
  return taken.names.size() < taken.stop_after;
}

Bytes Cut(const Bytes& bytes, std::size_t size) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

Bytes WithoutMz(Bytes bytes) {
  bytes[0] = 0;
  return bytes;
}

Bytes ImageWithImportsNowhere() {
  Bytes bytes = ImageImporting({"A.dll"});
  PutImportRva(bytes, 0x9000);  // past every section
  return bytes;
}

Bytes Text() {
  const std::string text =
      "This is a plain text file, long enough to hold every header that the walk reads.\n";
  Bytes bytes;
  while (bytes.size() < 0x200) bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

TEST(ListImportsTest, EachWayAListingEndsHasItsOutcomeByNameAndInMemory) {
  const Bytes whole = ImageImporting({"A.dll", "B.dll"});
  Bytes nothing_imported = ImageImporting({});
  PutImportRva(nothing_imported, 0);
  const struct {
    const char* what;
    Bytes bytes;
    std::size_t stop_after;
    std::vector<std::string> names;
    ListingOutcome outcome;
  } cases[] = {
      {"an image", whole, 99, {"A.dll", "B.dll"}, ListingOutcome::kComplete},
      {"an image that imports nothing", nothing_imported, 99, {}, ListingOutcome::kComplete},
      {"an image without MZ, which the walk does not test",
       WithoutMz(whole),
       99,
       {"A.dll", "B.dll"},
       ListingOutcome::kComplete},
      {"an empty file", {}, 99, {}, ListingOutcome::kEmpty},
      {"a text file", Text(), 99, {}, ListingOutcome::kNotPeImage},
      {"a short text file", Cut(Text(), 10), 99, {}, ListingOutcome::kNotPeImage},
      {"an image cut at 200 bytes", Cut(whole, 200), 99, {}, ListingOutcome::kCutShort},
      {"an image cut in its second name",
       Cut(whole, 0x447),
       99,
       {"A.dll"},
       ListingOutcome::kCutShort},
      {"no section holds the import directory",
       ImageWithImportsNowhere(),
       99,
       {},
       ListingOutcome::kNoImportSection},
      {"nor is it signed as an image",
       WithoutMz(ImageWithImportsNowhere()),
       99,
       {},
       ListingOutcome::kNotPeImage},
      {"the sink takes one name", whole, 1, {"A.dll"}, ListingOutcome::kStopped},
      {"the sink stops a listing that would have failed",
       WithoutMz(Cut(whole, 0x447)),
       1,
       {"A.dll"},
       ListingOutcome::kStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Taken in_memory{.names = {}, .stop_after = c.stop_after};
    EXPECT_EQ(ListImportsFromMemory(c.bytes.data(), c.bytes.size(), Take, &in_memory), c.outcome);
    EXPECT_EQ(in_memory.names, c.names);
    Taken by_name{.names = {}, .stop_after = c.stop_after};
    EXPECT_EQ(ListImports(WriteFile(c.bytes).string().c_str(), Take, &by_name), c.outcome);
    EXPECT_EQ(by_name.names, c.names);
  }
}

TEST(ListImportsTest, WhatCannotBeOpenedAsAFileSaysWhy) {
  const struct {
    const char* what;
    std::string path;
    ListingOutcome outcome;
  } cases[] = {
      {"a missing file", (ScratchDir() / "missing.exe").string(), ListingOutcome::kCannotOpen},
      {"an empty name", "", ListingOutcome::kCannotOpen},
      {"a folder", ScratchDir().string(), ListingOutcome::kNotRegularFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Taken taken;
    EXPECT_EQ(ListImports(c.path.c_str(), Take, &taken), c.outcome);
    EXPECT_TRUE(taken.names.empty());
  }
}

TEST(ListImportsTest, EveryOutcomeHasItsOwnName) {
  const struct {
    ListingOutcome outcome;
    const char* name;
  } cases[] = {
      {ListingOutcome::kComplete, "complete"},
      {ListingOutcome::kCannotOpen, "cannot-open"},
      {ListingOutcome::kNotRegularFile, "not-a-regular-file"},
      {ListingOutcome::kEmpty, "empty"},
      {ListingOutcome::kTooLarge, "too-large"},
      {ListingOutcome::kNotPeImage, "not-a-pe-image"},
      {ListingOutcome::kCutShort, "cut-short"},
      {ListingOutcome::kNoImportSection, "no-import-section"},
      {ListingOutcome::kEndless, "endless"},
      {ListingOutcome::kChanged, "changed"},
      {ListingOutcome::kStopped, "stopped"},
      {ListingOutcome::kBusy, "busy"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(ListingOutcomeName(c.outcome), c.name);
  }
}

}  // namespace
