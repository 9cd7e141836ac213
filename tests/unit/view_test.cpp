// The view's three bounded reads.
#include <csignal>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "image/image_view.h"
#include "tests/support/listing_check.h"
#include "tests/support/pe_builder.h"

namespace {

constexpr std::uint32_t kMax = 0xFFFFFFFF;

template <typename Read>
std::optional<decltype(std::declval<Read>()())> Try(Read read) {
  try {
    return read();
  } catch (const ListingFailure&) {
    return std::nullopt;
  }
}

const Bytes kEight = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

struct NumberCase {
  std::uint32_t offset;
  std::optional<std::uint32_t> u16;
  std::optional<std::uint32_t> u32;
};

TEST(ImageViewTest, NumbersAreLittleEndianAndMustFitWhole) {
  const NumberCase cases[] = {
      {0, 0x0201, 0x04030201},
      {3, 0x0504, 0x07060504},
      {4, 0x0605, 0x08070605},  // the last four bytes
      {5, 0x0706, std::nullopt},
      {6, 0x0807, std::nullopt},  // the last two bytes
      {7, std::nullopt, std::nullopt},
      {8, std::nullopt, std::nullopt},
      // offset + width would wrap to a small value in 32 bits
      {kMax, std::nullopt, std::nullopt},
      {kMax - 1, std::nullopt, std::nullopt},
      {kMax - 3, std::nullopt, std::nullopt},
  };
  const ImageView view = ViewOf(kEight);
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset);
    EXPECT_EQ(Try([&] { return std::uint32_t{ReadU16(view, c.offset)}; }), c.u16);
    EXPECT_EQ(Try([&] { return ReadU32(view, c.offset); }), c.u32);
  }
}

struct TextCase {
  std::uint32_t offset;
  std::optional<std::string> text;
};

TEST(ImageViewTest, TextNeedsItsNulInsideTheView) {
  // "ab", NUL, "cd", and a NUL just past the view, in the same buffer: a
  // bound one byte off would find it and hand back "cd".
  const Bytes bytes = {'a', 'b', 0, 'c', 'd', 0};
  const TextCase cases[] = {
      {0, "ab"},         {1, "b"},          {2, ""},
      {3, std::nullopt},  // runs off the end
      {4, std::nullopt}, {5, std::nullopt}, {kMax, std::nullopt},
  };
  ImageView view = ViewOf(bytes);
  view.size = 5;
  for (const TextCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset);
    EXPECT_EQ(Try([&] { return TextAt(view, c.offset); }), c.text);
  }
}

TEST(ImageViewTest, EmptyOrMissingViewFailsEveryRead) {
  const Bytes bytes = {0, 0, 0, 0};
  const struct {
    const char* what;
    ImageView view;
  } views[] = {{"no view", ImageView{}},
               {"no data, a size", ImageView{nullptr, 4}},
               {"data, no size", ImageView{ViewOf(bytes).data, 0}}};
  for (const auto& each : views) {
    SCOPED_TRACE(each.what);
    const ImageView& view = each.view;
    EXPECT_FALSE(Try([&] { return std::uint32_t{ReadU16(view, 0)}; }));
    EXPECT_FALSE(Try([&] { return ReadU32(view, 0); }));
    EXPECT_FALSE(Try([&] { return TextAt(view, 0); }));
  }
}

// The host's lost-page flag, as the host hands it to the view: while it is
// down the reads read, once it is up every read fails.
TEST(ImageViewTest, ARaisedLostPageFlagFailsEveryRead) {
  const Bytes bytes = {'A', 0, 0, 0};
  ViewHost host;
  ImageView view = ViewOf(bytes);
  view.host = &host;
  EXPECT_EQ(Try([&] { return ReadU32(view, 0); }), 0x41u);
  EXPECT_EQ(Try([&] { return TextAt(view, 0); }), "A");
  host.page_lost = 1;
  EXPECT_FALSE(Try([&] { return std::uint32_t{ReadU16(view, 0)}; }));
  EXPECT_FALSE(Try([&] { return ReadU32(view, 0); }));
  EXPECT_FALSE(Try([&] { return TextAt(view, 0); }));
}

TEST(ListingGuardTest, TakesEveryFailureAndKeepsWhatWasDone) {
  int steps = 0;
  EXPECT_TRUE(ListingGuard([&] { ++steps; }));
  EXPECT_FALSE(ListingGuard([&] {
    ++steps;
    throw ListingFailure{};
  }));
  EXPECT_FALSE(ListingGuard([&] {
    ++steps;
    throw std::bad_alloc{};
  }));
  EXPECT_EQ(steps, 3);
}

}  // namespace
