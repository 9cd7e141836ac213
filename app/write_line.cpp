/*
 * Passes lines to WriteWholeLine until one fails.
 */
#include "app/write_line.h"

#include "app/standard_output.h"

bool WriteLine(std::string_view text) {
  // Never reset, so one failure lasts until the process ends.
  static bool failed = false;
  if (!failed) failed = !WriteWholeLine(text);
  return !failed;
}
