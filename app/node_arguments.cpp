// node decodes the command line as UTF-8 before the program sees it, each
// byte that is not UTF-8 made U+FFFD, so that the argument could name
// another file, whose name holds that character. Such an argument is taken
// as its own bytes, as the kernel holds them in /proc/self/cmdline (its last
// word, checked to decode to what node gave); where they cannot be had, it
// is refused. So is one that is UTF-8 holding U+FFFD under npx or a package
// manager's script (npm_execpath is set): their node decoded the caller's
// argument before it came here, so its bytes may be lost already. Any
// other argument is its own bytes as it stands.
#include "app/node_arguments.h"

#include <emscripten/emscripten.h>

#include <cstring>

namespace {

// The bytes that `given` stands for, into `into`, which has room for
// `capacity` bytes: their length, or -1 when they cannot be had. A U+FFFD
// stands for one to three bytes, so no argument's bytes are longer than it.
// clang-format off
EM_JS(double, kelvarin_node_argument, (const char* given, char* into, double capacity), {
  try {
    const fs = require('fs');
    const words = process.argv.slice(2);
    const decoded = Buffer.from(HEAPU8.subarray(given, HEAPU8.indexOf(0, given)));
    const own = function() {
      if (words.length !== 1 || words[0].indexOf(String.fromCharCode(0xFFFD)) < 0 ||
          !Buffer.from(words[0]).equals(decoded)) {
        return decoded;
      }
      const line = fs.readFileSync('/proc/self/cmdline');
      const end = line.length > 0 && line[line.length - 1] === 0 ? line.length - 1 : line.length;
      const last = line.subarray(line.lastIndexOf(0, end - 1) + 1, end);
      if (last.toString() !== words[0]) return null;
      // Under npx or a package manager's run, the command line is the one
      // that its node made from what it was given, decoded already: a
      // U+FFFD there may stand for a byte that is lost. Only bytes that are
      // not UTF-8 are sure to be the caller's own.
      if (process.env['npm_execpath'] !== undefined && Buffer.from(words[0]).equals(last)) return null;
      return last;
    };
    const bytes = own();
    if (bytes === null || bytes.length > capacity) return -1;
    HEAPU8.set(bytes, into);
    return bytes.length;
  } catch (error) {
    return -1;
  }
});
// clang-format on

}  // namespace

bool ArgumentBytes(const char* argument, std::string& bytes) {
  bytes.assign(std::strlen(argument), '\0');
  const double length =
      kelvarin_node_argument(argument, bytes.data(), static_cast<double>(bytes.size()));
  if (length < 0) return false;
  bytes.resize(static_cast<std::size_t>(length));
  return true;
}
