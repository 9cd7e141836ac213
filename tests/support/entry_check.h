// What the listing's entry says of bytes in memory, checked against the
// walk itself, by the fuzz target on every input and by the tests on the
// inputs it has found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/listing_check.h"

// Lists `data` through ListImportsFromMemory and checks that it hands on the
// names that `walked` (CheckListing of the same bytes) found, that it is
// complete exactly when that walk was, and that its reason is one that bytes
// in memory can have. The first rule that does not hold, or empty.
std::string CheckEntryAgrees(const std::uint8_t* data, std::size_t size,
                             const CheckedListing& walked);
