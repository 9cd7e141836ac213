// kelvarin <filename>: the modules that a PE image imports directly.
//
// Exit status: 0 when the listing ran to its end, 1 when it did not (or a
// line could not be written), 2 when the usage text was written instead,
// whether or not it could be.
#include <string_view>

#include "app/usage.h"
#include "app/write_line.h"
#include "image/host/list_imports.h"

#ifdef __EMSCRIPTEN__
#include <string>

#include "app/node_arguments.h"
#endif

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
  const char* path = argv[1];
#ifdef __EMSCRIPTEN__
  // Under node the argument is what node decoded; the file is named by the
  // caller's own bytes, or not opened at all.
  std::string bytes;
  if (!ArgumentBytes(path, bytes)) return 1;
  path = bytes.c_str();
#endif
  return ListImports(path, WriteName, nullptr) == ListingOutcome::kComplete ? 0 : 1;
}
