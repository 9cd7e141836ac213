// The page's file services (emscripten): stat, open, read and close, on the
// in-memory file system that the page wrote its file into.
//
// WebAssembly has no mapping of files (emscripten's mmap quietly reads the
// whole file) and no fault signals, so this host is one without those calls:
// it reads the whole file into memory, once, and that copy is the read-only
// view of its whole content. Nothing can be lost from the view afterwards
// (a file cut meanwhile changes only the file), so there is no lost-page
// flag and no guard.
//
// A file larger than the memory the program may still have cannot be read
// whole: it is a view that cannot be made, as a file too large for the
// address space is on a 32-bit host.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "image/host_file.h"

namespace {

// Opens `path` if it names a regular file. The name is looked at first, so
// that nothing else is opened: opening a FIFO lets a waiting writer through,
// and node would block on one. node has no O_PATH, so a name swapped between
// the look and the open can still be opened; the open never blocks on a
// FIFO, and the descriptor is looked at again before anything is read.
int OpenRegularFile(const char* path, struct stat& status) {
  if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads all `size` bytes of `fd` into `buffer`; false when the file ends
// sooner (it shrank, or its size was not its content) or a read fails.
bool ReadWhole(int fd, std::byte* buffer, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t got = read(fd, buffer + done, size - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::optional<HostImage> OpenHostImage(const char* path) {
  struct stat status {};
  const int fd = OpenRegularFile(path, status);
  if (fd < 0) return std::nullopt;
  if (status.st_size <= 0 || !std::in_range<std::size_t>(status.st_size)) {
    close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  auto* buffer = static_cast<std::byte*>(std::malloc(size));
  const bool read = buffer != nullptr && ReadWhole(fd, buffer, size);
  close(fd);
  if (!read) {
    std::free(buffer);
    return std::nullopt;
  }
  HostImage image;
  image.mapping = reinterpret_cast<std::intptr_t>(buffer);
  image.view = {buffer, size, nullptr};
  return image;
}

void CloseHostImage(HostImage& image) {
  // The seam's record keeps every host's handles as integers.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  std::free(reinterpret_cast<void*>(image.mapping));
  image = HostImage{};
}
