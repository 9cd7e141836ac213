// The host's standard output, as WriteLine uses it: one file per host.
#pragma once

#include <string_view>

// Writes `text`, then a line feed, to standard output, and has them leave the
// process before it returns. True when all of it went out; false when a
// write failed, and then the line feed was not written unless the whole text
// was.
bool WriteWholeLine(std::string_view text);
