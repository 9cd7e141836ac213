// Standard output where the C library's stream is the host's own: on
// Windows, whose text stream writes each line feed as CR LF. The line is flushed
// at once; the line feed is added only after the whole text was taken.
#include <cstdio>

#include "app/standard_output.h"

bool WriteWholeLine(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return false;
  return std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
}
