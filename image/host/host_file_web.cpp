// A page's file services, for the WebAssembly module that the page runs: the
// one file the page was given, a File that it hands the module before each
// listing, read by slices.
//
// A page has no file system and no paths: the module lists the file that
// the page put in `Module.kelvarinFile`, and the path it is asked to open is
// not looked at. What the page was given is already a file's content, so
// there is nothing else here that opening could reach.
//
// The view is filled on demand (image/host/on_demand_file.h), each page read
// with `file.slice(a, b).arrayBuffer()`, whose promise the module waits for
// through Asyncify. The browser refuses a read of a file that was changed on
// disk after it was given, and a read that comes back short is a file that
// shrank: either way the file is not as it was, which is what the host
// answers from then on.
//
// Each wait takes the stack it unwinds from malloc, and the runtime goes on
// with a failed malloc as if it had the memory: it writes the stack from
// address 0 and hands back an unfinished listing as done. So the open leaves
// room free beside the file, and each read first makes sure of its own.
#include <emscripten/emscripten.h>
#include <emscripten/heap.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "image/host/host_file.h"
#include "image/host/on_demand_file.h"

// The open file: the page's, its bytes as far as they were read.
struct HostFile : OnDemandFile {};

namespace {

// The one file open at a time; its bytes are reserved while it is open.
HostFile g_file;

// What a wait takes from malloc: its stack, and a header with room to spare.
constexpr std::size_t kWaitRoom = std::size_t{KELVARIN_ASYNCIFY_STACK_SIZE} + 1024;
// What the open leaves free: the waits' room, and the walk's tables and names
// for all but an image of tens of thousands of sections.
constexpr std::size_t kOpenRoom = std::size_t{256} << 10;
static_assert(kOpenRoom > kWaitRoom);

// The largest file that the memory's growth can hold beside the room the
// open leaves. Asked before malloc is: a malloc that the memory cannot grow
// for makes the allocator give up growing its free end in place, and every
// later file larger than that end would be refused, to the page's end.
std::uint64_t LargestFile() {
  // Where the heap ended at the first open: all that the module holds of its own.
  static const std::uintptr_t heap_start = *emscripten_get_sbrk_ptr();
  // The allocator's own rounding and headers, and the record of filled pages.
  constexpr std::uint64_t kSlack = std::uint64_t{128} << 10;
  const std::uint64_t room = emscripten_get_heap_max() - heap_start;
  const std::uint64_t overhead = kOpenRoom + kSlack + room / kOnDemandPage;
  return room > overhead ? room - overhead : 0;
}

// Whether malloc can give `bytes` at once now. The block is freed at once, so
// that the next malloc of as much or less is given it.
bool RoomFor(std::size_t bytes) {
  void* volatile room = std::malloc(bytes);  // volatile: kept, not elided with its free
  const bool found = room != nullptr;
  std::free(room);
  return found;
}

// clang-format off
// The size of the file the page gave, or -1 when it gave none.
EM_JS(double, kelvarin_page_file_size, (), {
  const file = Module.kelvarinFile;
  return file ? file.size : -1;
});

// Reads all `length` bytes at `offset` of the page's file into the module's
// memory at `into`; 0 when fewer came back or the browser refused the read.
EM_ASYNC_JS(int, kelvarin_page_read, (void* into, double offset, double length), {
  try {
    const part = await Module.kelvarinFile.slice(offset, offset + length).arrayBuffer();
    if (part.byteLength !== length) return 0;
    HEAPU8.set(new Uint8Array(part), into);
    return 1;
  } catch (error) {
    return 0;
  }
});
// clang-format on

bool ReadFile(const OnDemandFile& view, std::byte* into, std::uint64_t offset,
              std::uint64_t length) {
  static_cast<void>(view);
  // A walk that took the room the open left: too large for the page.
  if (!RoomFor(kWaitRoom)) throw std::bad_alloc();
  return kelvarin_page_read(into, static_cast<double>(offset), static_cast<double>(length)) == 1;
}

// The page's file gives no other sign of a change than a read that fails.
bool FileUnchanged(const ViewHost& host) {
  return !static_cast<const OnDemandFile&>(host).failed;
}

}  // namespace

HostFile* OpenHostFile(const char* path, ListingOutcome* refused) {
  static_cast<void>(path);
  ListingOutcome ignored{};
  ListingOutcome& why = refused != nullptr ? *refused : ignored;
  HostFile& file = g_file;
  if (file.data != nullptr) {
    why = ListingOutcome::kBusy;
    return nullptr;
  }
  const double size = kelvarin_page_file_size();
  if (size < 0) {
    why = ListingOutcome::kCannotOpen;
    return nullptr;
  }
  if (size == 0) {
    why = ListingOutcome::kEmpty;
    return nullptr;
  }
  if (!(size <= static_cast<double>(LargestFile())) ||
      !ReserveOnDemandFile(file, static_cast<std::uint64_t>(size))) {
    why = ListingOutcome::kTooLarge;
    return nullptr;
  }
  if (!RoomFor(kOpenRoom)) {
    ReleaseOnDemandFile(file);
    why = ListingOutcome::kTooLarge;
    return nullptr;
  }
  file.read_file = ReadFile;
  file.file_unchanged = FileUnchanged;
  return &file;
}

ImageView HostFileView(const HostFile& file) {
  return ViewOfOnDemandFile(file);
}

void CloseHostFile(HostFile& file) {
  ReleaseOnDemandFile(file);
  file = HostFile{};
}
