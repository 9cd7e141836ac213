// kelvarin <filename>: the modules that a PE image imports directly.
//
// Exit status: 0 when the listing ran to its end, 1 when it did not (or a
// line could not be written), 2 when the usage text was written instead,
// whether or not it could be.
#include <string_view>

#include "app/usage.h"
#include "app/write_line.h"
#include "image/host/list_imports.h"

namespace {

bool WriteName(void* /*context*/, std::string_view name) {
  return WriteLine(name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    PrintUsage();
    return 2;
  }
  return ListImports(argv[1], WriteName, nullptr) == ListingOutcome::kComplete ? 0 : 1;
}
