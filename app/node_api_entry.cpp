// The npm package's JavaScript API (packaging/npm/index.js): one listing of
// the file whose name the caller put in the module's memory, each module
// name handed to `Module.kelvarinName` as the bytes the image stores, the
// moment it is read. A name is one call whatever bytes it holds, a line feed
// among them, so the caller never splits a stream to find names.
//
// The listing is the tool's own, with the node host's file services: it
// returns 0 when it ran to its end, 1 when it did not, as the tool's exit
// status. Listings run one after another in the same module, each opening,
// reading and releasing its own file.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <string_view>

#include "image/import_walk.h"

namespace {

// clang-format off
EM_JS(void, kelvarin_api_name, (const char* bytes, std::size_t length), {
  Module['kelvarinName'](Buffer.from(HEAPU8.subarray(bytes, bytes + length)));
});
// clang-format on

bool HandToCaller(std::string_view name) {
  kelvarin_api_name(name.data(), name.size());
  return true;
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE int kelvarin_list(const char* path) {
  return ListDependencies(path, HandToCaller) ? 0 : 1;
}
