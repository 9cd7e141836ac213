#include "app/usage.h"

#include "app/write_line.h"

void PrintUsage() {
  WriteLine(
      "Kelvarin 1.0  Lists the modules that a Windows image imports directly.\n\n"
      "Usage:\n  kelvarin <filename>\n\n"
      "  Will list the required file dependencies.");
}
