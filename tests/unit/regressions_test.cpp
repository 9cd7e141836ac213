// Replays the inputs kept from fuzzing (fuzz/regressions, as hex text) and
// checks them as the fuzz target does.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/entry_check.h"
#include "tests/support/listing_check.h"
#include "tests/support/pe_builder.h"

namespace {

// Pairs up hex digits and skips every other character, so "4D 5A" and "4d5a" both give 0x4D, 0x5A.
// A last digit without a partner is dropped.
Bytes FromHex(std::istream& in) {
  Bytes bytes;
  std::string digits;
  for (char c; in.get(c);) {
    // The cast matters because std::isxdigit is undefined for a negative char other than EOF.
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() == 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits, nullptr, 16)));
      digits.clear();
    }
  }
  return bytes;
}

TEST(FuzzRegressionsTest, KeptInputsStillHoldEveryRule) {
  const std::filesystem::path dir = KELVARIN_REGRESSIONS;
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".hex") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path());
    const Bytes bytes = FromHex(in);
    // A file that cannot be opened also ends up here, as no bytes; the assertion stops the whole
    // test, leaving later files unreplayed.
    ASSERT_FALSE(bytes.empty());
    const CheckedListing walked = CheckListing(bytes.data(), bytes.size());
    EXPECT_EQ(walked.broken, "");
    EXPECT_EQ(CheckEntryAgrees(bytes.data(), bytes.size(), walked), "");
    ++replayed;
  }
  // Without this count, a directory with no .hex file would pass unchecked.
  EXPECT_GT(replayed, 0) << "no inputs in " << dir;
}

}  // namespace
