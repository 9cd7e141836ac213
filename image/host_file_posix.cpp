// POSIX file services: open, fstat, mmap, munmap and close.
//
// POSIX has no share modes, so another process may shrink the file while it
// is mapped; touching a page past the new end raises SIGBUS. While any view
// is open, a SIGBUS handler puts a page of zeros in place of a lost one of
// those views and raises that view's flag, which its reads test, so such a
// read fails like one outside the file rather than killing the process. Any
// other SIGBUS, one that the kernel raised for an access elsewhere or one
// that was sent, goes where it would have gone without the handler.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

#include "image/host_file.h"

// Files of 2 GiB and more must open on 32-bit hosts too.
static_assert(sizeof(off_t) == 8, "build with large-file support (_FILE_OFFSET_BITS=64)");

namespace {

std::uintptr_t g_page_size = 0;
struct sigaction g_previous_bus_action {};

// Hands the signal on as though the handler had never been installed: to
// the handler that was there before; for "ignore", nowhere, and the guard
// stays; for the default action, back to the kernel, by putting that action
// back and raising the signal again, so that the process ends by it as it
// would have (a faulting access is not even retried first: the raised
// signal is taken as soon as this handler returns).
void PassOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous_bus_action;
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler == SIG_IGN) {
    return;
  } else if (previous.sa_handler != SIG_DFL) {
    previous.sa_handler(signal);
  } else {
    sigaction(SIGBUS, &previous, nullptr);
    raise(SIGBUS);
  }
}

// Whether the kernel raised this SIGBUS for an access at si_addr. Sent
// signals (kill, sigqueue, tgkill) have a code of 0 or below and an si_addr
// that is really the sender's pid or whatever it chose to put there;
// SI_KERNEL carries no address either.
bool RaisedByAnAccess(const siginfo_t* info) {
#ifdef SI_KERNEL
  if (info->si_code == SI_KERNEL) return false;
#endif
  return info->si_code > 0;
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  GuardedView* view = nullptr;
  if (RaisedByAnAccess(info)) {
    view = FindGuardedView(reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  if (view != nullptr) {
    // mmap is a plain system call here; the faulting access is retried on
    // return and now reads zeros, which the flag tells the reader to refuse.
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    void* page = static_cast<char*>(info->si_addr) - (address & (g_page_size - 1));
    if (mmap(page, g_page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      view->page_lost = 1;
      return;
    }
  }
  PassOn(signal, info, context);
}

// The handler is in place while at least one view is guarded; the one that
// was there before comes back when the last is released.
GuardedView* Guard(const void* data, std::size_t size) {
  GuardedView* view = ClaimGuardedView(data, size);
  if (view == nullptr || GuardedViewCount() > 1) return view;
  g_page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &g_previous_bus_action);
  return view;
}

void Unguard(GuardedView* view) {
  if (view == nullptr) return;
  ReleaseGuardedView(view);
  if (GuardedViewCount() == 0) sigaction(SIGBUS, &g_previous_bus_action, nullptr);
}

// Opens `path` for reading if it names a regular file, and opens nothing
// else: opening has effects of its own on other kinds of file. A writer
// waiting on a FIFO is let through, a watchdog device starts its timer, a
// tape rewinds, a serial line raises its modem lines.
int OpenRegularFile(const char* path) {
#ifdef O_PATH
  // An O_PATH descriptor pins the file that the name leads to without
  // opening it. Once it is seen to be a regular file, that same file is
  // opened through /proc, so a name swapped in the meantime changes nothing.
  const int pinned = open(path, O_PATH | O_CLOEXEC);
  if (pinned < 0) return -1;
  struct stat status {};
  if (fstat(pinned, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(pinned);
    return -1;
  }
  char link[32] = "/proc/self/fd/";
  const std::size_t prefix = std::strlen(link);
  *std::to_chars(link + prefix, link + sizeof link - 1, pinned).ptr = '\0';
  const int reopened = open(link, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  const int error = errno;
  close(pinned);
  // ENOENT: no /proc here; the name is then looked at as below.
  if (reopened >= 0 || error != ENOENT) return reopened;
#endif
  struct stat named {};
  if (stat(path, &named) != 0 || !S_ISREG(named.st_mode)) return -1;
  // A window remains here: a name swapped between the stat and the open for
  // something other than a regular file is opened before the test below
  // refuses it. The open at least never blocks on a FIFO and never makes a
  // terminal the controlling one.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<HostImage> OpenHostImage(const char* path) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  // A file larger than the address space cannot be mapped whole: it is a
  // view that cannot be made, as on Windows.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0 ||
      !std::in_range<std::size_t>(status.st_size)) {
    close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void* data = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return std::nullopt;
  }
  GuardedView* guard = Guard(data, size);
  if (guard == nullptr) {
    munmap(data, size);
    close(fd);
    return std::nullopt;
  }
  HostImage image;
  image.file = fd;
  image.mapping = reinterpret_cast<std::intptr_t>(data);
  image.view = {static_cast<const std::byte*>(data), size, &guard->page_lost};
  image.guard = guard;
  return image;
}

void CloseHostImage(HostImage& image) {
  Unguard(image.guard);
  // The seam's record keeps every host's handles as integers.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  munmap(reinterpret_cast<void*>(image.mapping), static_cast<std::size_t>(image.view.size));
  close(static_cast<int>(image.file));
  image = HostImage{};
}
