// The page's entry into the WebAssembly build (web/page.js): one listing of
// the file that the page put in `Module.kelvarinFile`, each module name
// handed to the page's `Module.kelvarinName` as the bytes the image stores,
// the moment it is read. A name is one call whatever bytes it holds, a line
// feed among them, so the page never has to split a stream to find names.
// The page answers false to a name when it no longer wants the listing (it
// was stopped or cleared), which ends the walk there, as a line that could
// not be written ends the tool's.
//
// The page calls kelvarin_list with ccall(..., {async: true}): the file is
// read while the walk runs, by reads that the module waits for, and the
// promise gives the status once the listing has ended: 0 when it ran to its
// end, 1 when it did not, as the tool's exit status.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <string_view>

#include "image/import_walk.h"

namespace {

// clang-format off
EM_JS(int, kelvarin_page_name, (const char* bytes, std::size_t length), {
  return Module.kelvarinName(HEAPU8.slice(bytes, bytes + length)) === false ? 0 : 1;
});
// clang-format on

bool HandToPage(std::string_view name) {
  return kelvarin_page_name(name.data(), name.size()) != 0;
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE int kelvarin_list() {
  return ListDependencies("", HandToPage) ? 0 : 1;
}
