/*
 * Compares two listings of the same bytes, one made here through the entry and one the caller has
 * already walked. The outcome's fit to the size is tested first, then completeness, then the names
 * in order, and the first mismatch becomes the returned text. Names are compared for incomplete
 * listings too, so those found before a failure must also agree.
 */
#include "tests/support/entry_check.h"

#include <string_view>
#include <vector>

#include "image/host/list_imports.h"

namespace {

bool Take(void* names, std::string_view name) {
  static_cast<std::vector<std::string>*>(names)->emplace_back(name);
  return true;
}

// Nothing can change under bytes in memory, nor refuse to open them; and
// this sink never stops.
bool InMemoryCanEnd(ListingOutcome outcome, std::size_t size) {
  switch (outcome) {
    case ListingOutcome::kEmpty:
      // Zero bytes must give kEmpty and nothing else: kNotPeImage with size 0 is refused below.
      return size == 0;
    case ListingOutcome::kComplete:
    case ListingOutcome::kNotPeImage:
    case ListingOutcome::kCutShort:
    case ListingOutcome::kNoImportSection:
    case ListingOutcome::kEndless:
      return size != 0;
    default:
      return false;
  }
}

}  // namespace

std::string CheckEntryAgrees(const std::uint8_t* data, std::size_t size,
                             const CheckedListing& walked) {
  std::vector<std::string> names;
  const ListingOutcome outcome = ListImportsFromMemory(data, size, Take, &names);
  if (!InMemoryCanEnd(outcome, size)) {
    return std::string("an outcome that bytes in memory cannot have: ") +
           ListingOutcomeName(outcome);
  }
  if ((outcome == ListingOutcome::kComplete) != walked.complete) {
    return std::string("the entry and the walk disagree on whether it ran to its end: ") +
           ListingOutcomeName(outcome);
  }
  if (names != walked.lines) return "the entry handed on other names than the walk";
  return "";
}
