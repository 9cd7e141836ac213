// The listing of an image in memory, with its lines captured; and what must
// hold for the listing of any input whatever, checked by the fuzz target on
// every input and by the tests on the inputs it has found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "image/image_view.h"

struct Listing {
  std::vector<std::string> lines;
  bool complete = false;
  bool operator==(const Listing&) const = default;
};

void PrintTo(const Listing& listing, std::ostream* out);

// Walks the imports of `view` under the listing guard, capturing its lines.
Listing WalkListing(const ImageView& view);

// The text at `offset` of `view`, as ReadText hands it on, kept.
std::string TextAt(const ImageView& view, std::uint32_t offset);

struct CheckedListing {
  std::vector<std::string> lines;
  bool complete = false;
  std::string broken;  // the first rule that does not hold, or empty
};

// Walks the imports of `data` as an image and checks that the walk ends,
// that it says the same on a second run, that it lists no more modules than
// the file has room for descriptors, and that every line it writes is a text
// that the file holds, NUL-terminated, at some offset.
CheckedListing CheckListing(const std::uint8_t* data, std::size_t size);
