// node's file services, for the WebAssembly program that node runs: node's
// own fs module on a descriptor of the file, called from here.
//
// emscripten's file calls are not used for the input. Its open under node
// drops O_NONBLOCK (so a FIFO swapped in for the name blocks the open until
// a writer comes) and its fstat stats the path again rather than the open
// file. Here, as the native POSIX host does, the name is first pinned with
// an O_PATH descriptor, which opens nothing; only a regular file is then
// opened, through /proc/self/fd, without waiting (O_NONBLOCK), and only if
// what opened is the file pinned (its device and inode): a /proc that is not
// the kernel's (a file system mounted over it) leads elsewhere. Where there
// is no O_PATH (node on other systems) or no /proc, the name is looked at,
// opened in a way that never blocks, and what was opened is looked at again.
// The name is opened as the bytes it is given; whoever calls the listing
// (the command's entry, the API) has made them the file's own.
//
// The view is filled on demand (image/host/on_demand_file.h), each page read
// from the descriptor with fs.readSync. Another process may change the file
// meanwhile: the host answers whether it is unchanged by fstat of the
// descriptor, its size and change time against those at the open, as the
// POSIX host does for its mapping.
//
// No JavaScript exception leaves these functions, whatever node's fs (or
// one patched over it) throws: each is a failure of that call. A RangeError
// (the stack's end, met inside node's fs) is also kept in
// Module.kelvarinStackOut, so that a caller can tell a listing that ran out
// of stack from one that met a bad file. Only an exception that starts as
// one of these is entered, at the very end of the stack, gets past them; a
// caller that sees one calls kelvarin_node_reset, which closes whatever
// descriptor is open, those held in JavaScript during the open too.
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
// than a regular file; -1 for one that cannot be opened.
constexpr int kNodeNotRegular = -2;

// Each descriptor that the open makes is recorded on the module
// (kelvarinPin, kelvarinFile) from the moment node gives it until it is
// closed, so that one is closed even when a JavaScript exception cut the
// open or the listing short. A close that fails for want of stack (a
// RangeError, before node closed anything) keeps its record, to be closed
// by the next open or by kelvarin_node_reset; any other failure of a close
// still released the descriptor, and its record goes. `which`: 1 the pin,
// 2 the file, 3 both.
// clang-format off
EM_JS(void, kelvarin_node_forget, (int which), {
  try {
    const fs = require('fs');
    for (const slot of (which & 1 ? ['kelvarinPin'] : []).concat(which & 2 ? ['kelvarinFile'] : [])) {
      const fd = Module[slot];
      if (!(fd >= 0)) continue;
      try {
        fs.closeSync(fd);
        Module[slot] = -1;
      } catch (error) {
        if (error instanceof RangeError) Module['kelvarinStackOut'] = error;
        else Module[slot] = -1;
      }
    }
  } catch (error) {
    if (error instanceof RangeError) Module['kelvarinStackOut'] = error;
  }
});

// Opens `path`, as the bytes it holds, for reading if it names a regular
// file, and, where the name can be pinned, nothing else even for a moment;
// puts its size and change time in `status` (three doubles). A descriptor,
// or -1 when it cannot be opened, kNodeNotRegular when it is not a regular
// file. node
// opens every file with O_CLOEXEC. O_PATH is 0x200000 on every Linux port
// that node is built for, though fs.constants lacks it. The module's own
// `fs` is not that of a program built this way, so node's is required here.
EM_JS(int, kelvarin_node_open, (const char* path, double* status), {
  const cannotOpen = -1;
  const notRegularFile = -2;
  try {
    const fs = require('fs');
    const flags = fs.constants;
    const name = Buffer.from(HEAPU8.subarray(path, HEAPU8.indexOf(0, path)));
    const pathOnly = 0x200000;
    const reading = flags.O_RDONLY | (flags.O_NOCTTY || 0) | (flags.O_NONBLOCK || 0);
    // The open file, held to be a regular one that the name led to, with
    // fstat's look at it; or the reason it is not had.
    const open = function() {
      if (process.platform === 'linux') {
        Module['kelvarinPin'] = fs.openSync(name, pathOnly);
        const pinned = fs.fstatSync(Module['kelvarinPin'], {bigint: true});
        if (!pinned.isFile()) return notRegularFile;
        try {
          Module['kelvarinFile'] = fs.openSync('/proc/self/fd/' + Module['kelvarinPin'], reading);
        } catch (error) {
          if (error instanceof RangeError) Module['kelvarinStackOut'] = error;
          // ENOENT: no /proc here. EMFILE, ENFILE: no descriptor for the
          // reopen while the pin holds one; the looked-at open needs only
          // the one.
          if (error.code !== 'ENOENT' && error.code !== 'EMFILE' && error.code !== 'ENFILE') {
            return cannotOpen;
          }
        }
        if (Module['kelvarinFile'] >= 0) {
          const look = fs.fstatSync(Module['kelvarinFile'], {bigint: true});
          return look.dev === pinned.dev && look.ino === pinned.ino ? look : cannotOpen;
        }
        kelvarin_node_forget(1);
      }
      if (!fs.statSync(name).isFile()) return notRegularFile;
      Module['kelvarinFile'] = fs.openSync(name, reading);
      const look = fs.fstatSync(Module['kelvarinFile'], {bigint: true});
      return look.isFile() ? look : notRegularFile;
    };
    // Left by a listing that an exception cut short: nothing is open now.
    kelvarin_node_forget(3);
    const look = open();
    kelvarin_node_forget(typeof look === 'number' ? 3 : 1);
    if (typeof look === 'number') return look;
    const billion = BigInt(1000000000);
    HEAPF64[status >> 3] = Number(look.size);
    HEAPF64[(status >> 3) + 1] = Number(look.ctimeNs / billion);
    HEAPF64[(status >> 3) + 2] = Number(look.ctimeNs % billion);
    return Module['kelvarinFile'];
  } catch (error) {
    if (error instanceof RangeError) Module['kelvarinStackOut'] = error;
    kelvarin_node_forget(3);
    return cannotOpen;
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
    if (error instanceof RangeError) Module['kelvarinStackOut'] = error;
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
      if (!(got > 0)) return 0;
      done += got;
    }
    return 1;
  } catch (error) {
    if (error instanceof RangeError) Module['kelvarinStackOut'] = error;
    return 0;
  }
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
  const int opened = kelvarin_node_open(path, status);
  if (opened < 0) {
    why = opened == kNodeNotRegular ? ListingOutcome::kNotRegularFile : ListingOutcome::kCannotOpen;
    return nullptr;
  }
  file.fd = opened;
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
  kelvarin_node_forget(3);
  file = HostFile{};
}

// For a caller that a JavaScript exception reached through the listing:
// closes the file that the listing had open, if any, and forgets it, so that
// the next listing starts as the first did.
extern "C" EMSCRIPTEN_KEEPALIVE void kelvarin_node_reset() {
  CloseHostFile(g_file);
}
