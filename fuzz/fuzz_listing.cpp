// libFuzzer target: any bytes, walked as an image through the real view and
// walk, with the output captured. The sanitizers catch any read outside the
// input, which libFuzzer hands over in a buffer of exactly its size.
#include <cstdio>
#include <cstdlib>

#include "tests/support/listing_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const CheckedListing checked = CheckListing(data, size);
  if (!checked.broken.empty()) {
    std::fprintf(stderr, "broken: %s\n", checked.broken.c_str());
    std::abort();
  }
  return 0;
}
