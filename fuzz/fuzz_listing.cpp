// libFuzzer target: any bytes, walked as an image through the real view and
// walk, with the output captured, then listed through the listing's entry,
// which must agree. The sanitizers catch any read outside the input, which
// libFuzzer hands over in a buffer of exactly its size.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/entry_check.h"
#include "tests/support/listing_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const CheckedListing checked = CheckListing(data, size);
  std::string broken = checked.broken;
  if (broken.empty()) broken = CheckEntryAgrees(data, size, checked);
  if (!broken.empty()) {
    std::fprintf(stderr, "broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
