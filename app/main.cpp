// kelvarin <filename>: the modules that a PE image imports directly.
//
// Exit status: 0 when the listing ran to its end, 1 when it did not (or a
// line could not be written), 2 when the usage text was written instead,
// whether or not it could be.
#include "app/usage.h"
#include "app/write_line.h"
#include "image/import_walk.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    PrintUsage();
    return 2;
  }
  return ListDependencies(argv[1], WriteLine) ? 0 : 1;
}
