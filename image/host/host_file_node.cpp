// node's file services, for the WebAssembly program that node runs: node's
// own fs module on a descriptor of the file, called from here.
//
// emscripten's file calls are not used for the input. Its open under node
// drops O_NONBLOCK (so a FIFO swapped in for the name blocks the open until
// a writer comes) and its fstat stats the path again rather than the open
// file. Here, as the native POSIX host does, the name is first pinned with
// an O_PATH descriptor, which opens nothing; only a regular file is then
// opened, through /proc/self/fd, and every later look and read is on that
// descriptor. Where there is no O_PATH (node on other systems) or no /proc,
// the name is looked at, opened in a way that never blocks, and what was
// opened is looked at again.
//
// The view is filled on demand (image/host/on_demand_file.h), each page read
// from the descriptor with fs.readSync. Another process may change the file
// meanwhile: the host answers whether it is unchanged by fstat of the
// descriptor, its size and change time against those at the open, as the
// POSIX host does for its mapping.
#include <emscripten/emscripten.h>

#include <cstdint>

#include "image/host/host_file.h"
#include "image/host/on_demand_file.h"

// The open file: its descriptor, its bytes as far as they were read, and its
// change time as fstat gave it at the open. node gives the size and the time
// as BigInts; they are handed over as doubles, each exact (a size below
// 2^53, seconds and nanoseconds apart).
struct HostFile : OnDemandFile {
  int fd = -1;
  double changed_seconds = 0;
  double changed_nanoseconds = 0;
};

namespace {

// The one file open at a time.
HostFile g_file;

// What kelvarin_node_open returns for a name that leads to something other
// than a regular file.
constexpr int kNodeNotRegular = -3;

// Opens `path` for reading if it names a regular file, and, where the name
// can be pinned, nothing else even for a moment; puts its size and change
// time in `status` (three doubles). A descriptor, or -1. node opens every
// file with O_CLOEXEC. O_PATH is 0x200000 on every Linux port that node is
// built for, though fs.constants lacks it.
// The module's own `fs` is not that of a program built this way, so node's
// is required here.
//
// The name is opened by its bytes (node's fs takes a Buffer as a path). The
// command line's argument reaches the program as node decoded it, with each
// byte that is not UTF-8 made U+FFFD, so that another file, whose name holds
// that character, could be opened in its place. Such an argument is opened
// by its own bytes, as the kernel holds them in /proc/self/cmdline (its
// last word, checked to decode to what node gave); where they cannot be had,
// it is refused. So is one that is UTF-8 holding U+FFFD under npx or a
// package manager's script (npm_execpath is set): their node decoded the
// caller's argument before it came here, so its bytes may be lost already.
// A program that calls the listing with names of its own (the package's
// API, which sets Module.kelvarinNamesAreBytes) has them opened as given.
// clang-format off
EM_JS(int, kelvarin_node_open, (const char* path, double* status), {
  const fs = require('fs');
  const flags = fs.constants;
  const given = Buffer.from(HEAPU8.subarray(path, HEAPU8.indexOf(0, path)));
  const commandLineName = function() {
    const words = process.argv.slice(2);
    if (Module['kelvarinNamesAreBytes'] || words.length !== 1 ||
        words[0].indexOf(String.fromCharCode(0xFFFD)) < 0 || !Buffer.from(words[0]).equals(given)) {
      return given;
    }
    let line = null;
    try { line = fs.readFileSync('/proc/self/cmdline'); } catch (error) { return null; }
    const end = line.length > 0 && line[line.length - 1] === 0 ? line.length - 1 : line.length;
    const own = line.subarray(line.lastIndexOf(0, end - 1) + 1, end);
    if (own.toString() !== words[0]) return null;
    // Under npx or a package manager's run, the command line is the one
    // that its node made from what it was given, decoded already: a U+FFFD
    // there may stand for a byte that is lost. Only bytes that are not
    // UTF-8 are sure to be the caller's own.
    if (process.env['npm_execpath'] !== undefined && Buffer.from(words[0]).equals(own)) return null;
    return Buffer.from(own);
  };
  const name = commandLineName();
  if (name === null) return -1;
  const pathOnly = 0x200000;
  const reading = flags.O_RDONLY | (flags.O_NOCTTY || 0);
  const notRegular = -3;
  const regular = function(fd) {
    const look = fs.fstatSync(fd, {bigint: true});
    if (!look.isFile()) return null;
    return look;
  };
  const close = function(fd) {
    try { fs.closeSync(fd); } catch (error) { }
  };
  let fd = -1;
  try {
    let pinned = process.platform === 'linux';
    if (pinned) {
      const held = fs.openSync(name, pathOnly);
      try {
        if (regular(held) === null) return notRegular;
        try {
          fd = fs.openSync('/proc/self/fd/' + held, reading);
        } catch (error) {
          if (error.code !== 'ENOENT') return -1;
          pinned = false;
        }
      } finally {
        close(held);
      }
    }
    if (!pinned) {
      if (!fs.statSync(name).isFile()) return notRegular;
      fd = fs.openSync(name, reading | (flags.O_NONBLOCK || 0));
    }
    const look = regular(fd);
    if (look === null) {
      close(fd);
      return notRegular;
    }
    const billion = BigInt(1000000000);
    HEAPF64[status >> 3] = Number(look.size);
    HEAPF64[(status >> 3) + 1] = Number(look.ctimeNs / billion);
    HEAPF64[(status >> 3) + 2] = Number(look.ctimeNs % billion);
    return fd;
  } catch (error) {
    if (fd >= 0) close(fd);
    return -1;
  }
});

// Whether fstat of the descriptor still gives the size and change time that
// it gave at the open.
EM_JS(int, kelvarin_node_unchanged, (int fd, double size, double seconds, double nanoseconds), {
  try {
    const look = require('fs').fstatSync(fd, {bigint: true});
    const billion = BigInt(1000000000);
    return look.size === BigInt(size) &&
           look.ctimeNs === BigInt(seconds) * billion + BigInt(nanoseconds) ? 1 : 0;
  } catch (error) {
    return 0;
  }
});

// Reads all `length` bytes at `offset` of the descriptor into the module's
// memory at `into`; 0 when the file ends sooner or a read fails.
EM_JS(int, kelvarin_node_read, (int fd, void* into, double offset, double length), {
  try {
    const fs = require('fs');
    for (let done = 0; done < length;) {
      const got = fs.readSync(fd, HEAPU8, into + done, length - done, offset + done);
      if (got <= 0) return 0;
      done += got;
    }
    return 1;
  } catch (error) {
    return 0;
  }
});

EM_JS(void, kelvarin_node_close, (int fd), {
  try { require('fs').closeSync(fd); } catch (error) { }
});
// clang-format on

bool ReadFile(const OnDemandFile& view, std::byte* into, std::uint64_t offset,
              std::uint64_t length) {
  const auto& file = static_cast<const HostFile&>(view);
  return kelvarin_node_read(file.fd, into, static_cast<double>(offset),
                            static_cast<double>(length)) == 1;
}

bool FileUnchanged(const ViewHost& host) {
  const auto& file = static_cast<const HostFile&>(host);
  return kelvarin_node_unchanged(file.fd, static_cast<double>(file.size), file.changed_seconds,
                                 file.changed_nanoseconds) == 1;
}

}  // namespace

HostFile* OpenHostFile(const char* path, ListingOutcome* refused) {
  ListingOutcome ignored{};
  ListingOutcome& why = refused != nullptr ? *refused : ignored;
  HostFile& file = g_file;
  if (file.fd >= 0) {
    why = ListingOutcome::kBusy;
    return nullptr;
  }
  double status[3] = {};
  file.fd = kelvarin_node_open(path, status);
  if (file.fd < 0) {
    why =
        file.fd == kNodeNotRegular ? ListingOutcome::kNotRegularFile : ListingOutcome::kCannotOpen;
    file.fd = -1;
    return nullptr;
  }
  // A size past 2^53 is no longer exact as a double, and no view holds it.
  if (!(status[0] > 0 && status[0] < 0x1p53) ||
      !ReserveOnDemandFile(file, static_cast<std::uint64_t>(status[0]))) {
    why = status[0] == 0 ? ListingOutcome::kEmpty : ListingOutcome::kTooLarge;
    CloseHostFile(file);
    return nullptr;
  }
  file.read_file = ReadFile;
  file.file_unchanged = FileUnchanged;
  file.changed_seconds = status[1];
  file.changed_nanoseconds = status[2];
  return &file;
}

ImageView HostFileView(const HostFile& file) {
  return ViewOfOnDemandFile(file);
}

void CloseHostFile(HostFile& file) {
  ReleaseOnDemandFile(file);
  if (file.fd >= 0) kelvarin_node_close(file.fd);
  file = HostFile{};
}
