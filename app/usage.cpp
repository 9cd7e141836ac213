#include "app/usage.h"

#include "app/write_line.h"

// The notice comes from the build, which also writes it into the Windows
// version resource, so that the two always agree.
#ifndef KELVARIN_NOTICE
#error "KELVARIN_NOTICE is set by the build"
#endif

void PrintUsage() {
  // Whether it could be written or not, the usage text is all this path
  // does: a failed write changes nothing here.
  static_cast<void>(WriteLine("Kelvarin 1.0  " KELVARIN_NOTICE "\n\n"
                              "Usage:\n  kelvarin <filename>\n\n"
                              "  Will list the required file dependencies."));
}
