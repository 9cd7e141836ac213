/*
 * Runs the import walk over a view and turns the result into values that tests can compare. Each
 * walk collects its lines through a callback, and a listing failure ends as an incomplete listing
 * that keeps the lines already captured. The check walks twice, then tests repeatability, count
 * and text in that order, and reports just the first rule broken.
 */
#include "tests/support/listing_check.h"

#include <algorithm>
#include <string_view>

#include "image/import_walk.h"

namespace {

bool Capture(void* lines, std::string_view line) {
  static_cast<std::vector<std::string>*>(lines)->emplace_back(line);
  return true;
}

bool HoldsText(const std::uint8_t* data, std::size_t size, const std::string& line) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  // The length plus one takes in the string's own NUL, so "A.dll" is searched for as 6 bytes; the
  // tail of a longer name matches as well.
  return file.find(std::string_view(line.c_str(), line.size() + 1)) != std::string_view::npos;
}

}  // namespace

void PrintTo(const Listing& listing, std::ostream* out) {
  *out << (listing.complete ? "complete" : "failed") << " {";
  for (const std::string& line : listing.lines) *out << " \"" << line << "\"";
  *out << " }";
}

Listing WalkListing(const ImageView& view) {
  Listing listing;
  listing.complete = ListingGuard([&] { WalkImports(view, Capture, &listing.lines); });
  return listing;
}

std::string TextAt(const ImageView& view, std::uint32_t offset) {
  std::string copy;
  // The result is built before `copy` goes away, so it does not depend on that buffer.
  return std::string(ReadText(view, offset, copy));
}

CheckedListing CheckListing(const std::uint8_t* data, std::size_t size) {
  const ImageView view{reinterpret_cast<const std::byte*>(data), size};
  const Listing first = WalkListing(view);
  CheckedListing checked{first.lines, first.complete, {}};
  const Listing second = WalkListing(view);
  if (second != first) {
    // The division rounds up, so a partial descriptor at the end still counts: 41 bytes allow 3
    // modules.
    checked.broken = "a second walk of the same bytes said something else";
  } else if (first.lines.size() > (size + 19) / 20) {
    // Each module needs its own 20-byte descriptor inside the file.
    checked.broken = "more modules than the file has room for descriptors";
  } else {
    auto stray = std::find_if(first.lines.begin(), first.lines.end(), [&](const std::string& line) {
      return !HoldsText(data, size, line);
    });
    if (stray != first.lines.end()) {
      checked.broken = "a line that is no NUL-terminated text of the file: \"" + *stray + "\"";
    }
  }
  return checked;
}
