// Standard output on POSIX hosts: write(2) on descriptor 1 itself, with no
// buffer of the C library's in between, whose retry rules are not these.
//
// - A write that a signal cuts short, having moved some bytes, is carried on
//   from where it stopped; one that a signal interrupts before it moved any
//   is tried again (EINTR). The tool's own SIGBUS handler restarts calls
//   anyway (image/host/bus_guard_posix.cpp), but a caller's handler need not.
// - A non-blocking standard output (the caller's to choose: the open file
//   description is shared, so its O_NONBLOCK is never cleared here) that is
//   full is waited for with poll(2), which no handler's SA_RESTART restarts,
//   so its EINTR is retried too.
// - A write that moves nothing and reports no error (a device or a user-space
//   file system may answer so) ends the line too: tried again, it would most
//   likely move nothing for ever.
// - Any other failure ends the line where it stands: the line feed goes out
//   only after every byte of the text, since it is the last byte written.
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "app/standard_output.h"

namespace {

// Waits until standard output can take bytes again; false when it cannot.
bool AwaitRoom() {
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  for (;;) {
    const int ready = poll(&out, 1, -1);
    if (ready > 0) return (out.revents & POLLNVAL) == 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool WriteWholeLine(std::string_view text) {
  char line_feed = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {&line_feed, 1}};
  iovec* next = parts;
  int left = 2;
  while (left > 0) {
    const ssize_t wrote = writev(STDOUT_FILENO, next, left);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && AwaitRoom()) continue;
      return false;
    }
    // The line feed is never empty, so what is left is never nothing.
    if (wrote == 0) return false;
    // Past what went out: the parts written whole, then into the next one.
    auto moved = static_cast<std::size_t>(wrote);
    while (left > 0 && moved >= next->iov_len) {
      moved -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + moved;
      next->iov_len -= moved;
    }
  }
  return true;
}
