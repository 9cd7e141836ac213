// POSIX file services: the regular file opened (image/host/regular_file_posix.h),
// mapped whole, and watched for lost pages (image/host/bus_guard_posix.h).
// Another process may change the file meanwhile; how the listing still sees
// it is in doc/design.md, section "A file changed while it is read".
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "image/host/bus_guard_posix.h"
#include "image/host/host_file.h"
#include "image/host/regular_file_posix.h"

// Files of 2 GiB and more must open on 32-bit hosts too.
static_assert(sizeof(off_t) == 8, "build with large-file support (_FILE_OFFSET_BITS=64)");

// The open file: its descriptor, its mapping, and what fstat said of it at
// the open.
struct HostFile : ViewHost {
  int fd = -1;
  void* data = nullptr;  // while there is no mapping
  std::size_t size = 0;
  timespec changed{};
};

namespace {

// The one file open at a time (see doc/design.md, section "One file at a time").
HostFile g_file;
// Taken by an open, on whichever thread, and given back by the close: an
// open that finds it taken is busy and leaves the record alone.
std::atomic_flag g_file_taken = ATOMIC_FLAG_INIT;

// The size of the pages that `fd` is mapped in: hugetlbfs maps its files in
// pages of its block size, every other file system in the system's pages.
std::uintptr_t MappedPageSize(int fd) {
#ifdef __linux__
  constexpr std::uint32_t kHugetlbfsMagic = 0x958458f6;
  struct statfs file_system {};
  if (fstatfs(fd, &file_system) == 0 &&
      static_cast<std::uint32_t>(file_system.f_type) == kHugetlbfsMagic &&
      file_system.f_bsize > 0) {
    return static_cast<std::uintptr_t>(file_system.f_bsize);
  }
#endif
  static_cast<void>(fd);
  return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
}

// The size and the change time, seconds and nanoseconds, as at the open: a
// file cut and grown back keeps the one but not the other. What the change
// time cannot show is in doc/design.md, section "A file changed while it is read".
bool FileUnchanged(const ViewHost& host) {
  const auto& file = static_cast<const HostFile&>(host);
  struct stat now {};
  return fstat(file.fd, &now) == 0 && now.st_size == static_cast<off_t>(file.size) &&
         now.st_ctim.tv_sec == file.changed.tv_sec && now.st_ctim.tv_nsec == file.changed.tv_nsec;
}

// Why a regular file that opened cannot be viewed: its size, or the
// mapping's error.
ListingOutcome Unviewable(const struct stat& status, int mapping_error) {
  if (status.st_size <= 0) return ListingOutcome::kEmpty;
  if (!std::in_range<std::size_t>(status.st_size) || mapping_error == ENOMEM) {
    return ListingOutcome::kTooLarge;
  }
  return ListingOutcome::kCannotOpen;
}

}  // namespace

HostFile* OpenHostFile(const char* path, ListingOutcome* refused) {
  ListingOutcome ignored{};
  ListingOutcome& why = refused != nullptr ? *refused : ignored;
  if (g_file_taken.test_and_set(std::memory_order_acquire)) {
    why = ListingOutcome::kBusy;
    return nullptr;
  }
  HostFile& file = g_file;
  file.fd = OpenRegularFile(path);
  if (file.fd < 0) {
    why = file.fd == kNotRegular ? ListingOutcome::kNotRegularFile : ListingOutcome::kCannotOpen;
    file.fd = -1;
    CloseHostFile(file);
    return nullptr;
  }
  struct stat status {};
  if (fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    why = ListingOutcome::kCannotOpen;
    CloseHostFile(file);
    return nullptr;
  }
  // A file larger than the address space cannot be mapped whole: it is a
  // view that cannot be made, as on Windows.
  if (status.st_size <= 0 || !std::in_range<std::size_t>(status.st_size)) {
    why = Unviewable(status, 0);
    CloseHostFile(file);
    return nullptr;
  }
  file.size = static_cast<std::size_t>(status.st_size);
  file.changed = status.st_ctim;
  void* data = mmap(nullptr, file.size, PROT_READ, MAP_SHARED, file.fd, 0);
  if (data == MAP_FAILED) {
    why = Unviewable(status, errno);
    CloseHostFile(file);
    return nullptr;
  }
  file.data = data;
  WatchForLostPages(file, file.data, file.size, MappedPageSize(file.fd));
  file.file_unchanged = FileUnchanged;
  file.mapped = true;
  return &file;
}

ImageView HostFileView(const HostFile& file) {
  return {static_cast<const std::byte*>(file.data), file.size, &file};
}

void CloseHostFile(HostFile& file) {
  if (file.data != nullptr) {
    StopWatchingForLostPages();
    munmap(file.data, file.size);
  }
  if (file.fd >= 0) close(file.fd);
  file = HostFile{};
  g_file_taken.clear(std::memory_order_release);
}
