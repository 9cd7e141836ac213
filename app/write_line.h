#pragma once

#include <string_view>

// Writes `text` and a line feed to standard output, at once, so that a
// reader sees each line the moment it is complete. True when the whole line
// went out. The first line that does not go out whole is the last: its line
// feed is not written after a part of it, and every later call writes
// nothing and returns false, so that no line follows one that is not whole.
bool WriteLine(std::string_view text);
