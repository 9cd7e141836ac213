// Standard output under node: node's fs.writeSync on descriptor 1 itself,
// with no buffer of the C library's or the runtime's in between, whose
// rules for a write that moved only part of the bytes, or none, are not
// these.
//
// - A write that moved some of the bytes is carried on from where it
//   stopped (node retries a write that a signal interrupted).
// - A non-blocking standard output (the caller's to choose: the open file
//   description is shared, so its O_NONBLOCK is never cleared here) that is
//   full is waited for. node has no poll of its own that a program can wait
//   in without giving up the thread, so the thread sleeps (Atomics.wait,
//   which takes no processor time while it waits) and tries again, a
//   millisecond first and up to 16 ms between tries while the reader takes
//   nothing.
// - Any other failure, and a write that moves nothing, ends the line where
//   it stands: the line feed goes out only after every byte of the text,
//   since it is the last byte written. (node's own write carries on after a
//   part went out, and takes a failure then for a short write: the next
//   write is what fails, or goes through.)
#include <emscripten/emscripten.h>

#include "app/standard_output.h"

namespace {

// Writes the `length` bytes of the module's memory at `text`, then a line
// feed, to descriptor 1, as one write where it takes them: 1 when all went
// out; 0 when a write failed, and then the line feed went out only if the
// whole text did.
// clang-format off
EM_JS(int, kelvarin_node_write_line, (const char* text, double length), {
  const fs = require('fs');
  let parts = [HEAPU8.subarray(text, text + length), Buffer.from([10])];
  let asleep = null;
  let pause = 1;
  while (parts.length > 0) {
    let moved = 0;
    try {
      moved = fs.writevSync(1, parts);
      pause = 1;
    } catch (error) {
      if (error.code !== 'EAGAIN' && error.code !== 'EWOULDBLOCK') return 0;
      if (asleep === null) asleep = new Int32Array(new SharedArrayBuffer(4));
      Atomics.wait(asleep, 0, 0, pause);
      pause = Math.min(pause * 2, 16);
      continue;
    }
    // A write that moves nothing with bytes left would be tried for ever.
    if (moved === 0) return 0;
    // Past what went out: the parts written whole, then into the next one.
    while (parts.length > 0 && moved >= parts[0].length) {
      moved -= parts[0].length;
      parts.shift();
    }
    if (parts.length > 0) parts[0] = parts[0].subarray(moved);
  }
  return 1;
});
// clang-format on

}  // namespace

bool WriteWholeLine(std::string_view text) {
  return kelvarin_node_write_line(text.data(), static_cast<double>(text.size())) == 1;
}
