#pragma once

#include <string_view>

// Writes `text` and a line feed to standard output and flushes at once, so a
// reader sees each line the moment it is complete. A failed write changes
// nothing here; it leaves standard output's error indicator set.
void WriteLine(std::string_view text);
