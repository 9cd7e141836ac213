// Opening only a regular file on POSIX hosts (image/host/regular_file_posix.h).
#include "image/host/regular_file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>

int OpenPinnedRegularFile(const char* path) {
#ifdef O_PATH
  const int pinned = open(path, O_PATH | O_CLOEXEC);
  if (pinned < 0) return -1;
  struct stat status {};
  if (fstat(pinned, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(pinned);
    return kNotRegular;
  }
  char link[32] = "/proc/self/fd/";
  const std::size_t prefix = std::strlen(link);
  *std::to_chars(link + prefix, link + sizeof link - 1, pinned).ptr = '\0';
  // O_NONBLOCK, and the file opened held to be the one pinned, for a /proc
  // that is not the kernel's (a file system mounted over it) and leads
  // elsewhere: nothing else is waited on, nor read.
  const int reopened = open(link, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  const int error = errno;
  close(pinned);
  // ENOENT: no /proc here. EMFILE, ENFILE: no descriptor for the reopen
  // while the pin holds one; the looked-at open needs only the one.
  if (reopened < 0 && (error == ENOENT || error == EMFILE || error == ENFILE)) return kNoPinning;
  struct stat opened {};
  if (reopened >= 0 && (fstat(reopened, &opened) != 0 || opened.st_dev != status.st_dev ||
                        opened.st_ino != status.st_ino)) {
    close(reopened);
    return -1;
  }
  return reopened;
#else
  static_cast<void>(path);
  return kNoPinning;
#endif
}

int OpenLookedAtRegularFile(const char* path) {
  struct stat named {};
  if (stat(path, &named) != 0) return -1;
  if (!S_ISREG(named.st_mode)) return kNotRegular;
  // The open at least never blocks on a FIFO and never makes a terminal the
  // controlling one.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(fd);
    return kNotRegular;
  }
  return fd;
}

int OpenRegularFile(const char* path) {
  const int fd = OpenPinnedRegularFile(path);
  return fd == kNoPinning ? OpenLookedAtRegularFile(path) : fd;
}
