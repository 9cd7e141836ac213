// The entry of the WebAssembly modules that programs call: the npm package's
// API (packaging/npm/index.js) and the page (web/page.js). Each listing hands
// every module name to `Module.kelvarinName` as a copy of the bytes the image
// stores, the moment it is read, one call a name whatever bytes it holds;
// an answer of false ends the listing (the outcome is then "stopped"). Each
// returns the listing's outcome, whose name kelvarin_outcome_name gives.
//
// The page's module reads its file while the walk runs, by reads that it
// waits for: the page calls kelvarin_list with ccall(..., {async: true}).
#include <emscripten/emscripten.h>

#include <cstddef>
#include <string_view>

#include "image/host/list_imports.h"

namespace {

// clang-format off
EM_JS(int, kelvarin_hand_name, (const char* bytes, std::size_t length), {
  return Module['kelvarinName'](HEAPU8.slice(bytes, bytes + length)) === false ? 0 : 1;
});
// clang-format on

bool HandName(void* /*context*/, std::string_view name) {
  return kelvarin_hand_name(name.data(), name.size()) != 0;
}

}  // namespace

// Lists the file that `path` names (the page's module: the page's file).
extern "C" EMSCRIPTEN_KEEPALIVE int kelvarin_list(const char* path) {
  return static_cast<int>(ListImports(path, HandName, nullptr));
}

// Lists the image of `size` bytes at `data` in the module's memory.
extern "C" EMSCRIPTEN_KEEPALIVE int kelvarin_list_memory(const void* data, std::size_t size) {
  return static_cast<int>(ListImportsFromMemory(data, size, HandName, nullptr));
}

// The name of an outcome that a listing returned.
extern "C" EMSCRIPTEN_KEEPALIVE const char* kelvarin_outcome_name(int outcome) {
  return ListingOutcomeName(static_cast<ListingOutcome>(outcome));
}
