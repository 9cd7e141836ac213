// kelvarin <filename>: the modules that a PE image imports directly.
//
// Exit status: 0 when the listing ran to its end, 1 when it did not (or a
// line could not be written), 2 when the usage text was written instead.
#include <cstdio>

#include "app/usage.h"
#include "app/write_line.h"
#include "image/import_walk.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    PrintUsage();
    return 2;
  }
  const bool complete = ListDependencies(argv[1], WriteLine);
  return complete && !std::ferror(stdout) ? 0 : 1;
}
