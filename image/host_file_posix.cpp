// POSIX file services: open, fstat, mmap, munmap and close.
//
// POSIX has no share modes, so another process may shrink the file while it
// is mapped; touching a page past the new end raises SIGBUS. While a view is
// open, a SIGBUS handler puts a page of zeros in place of the lost one and
// raises a flag that the view's reads test, so such a read fails like one
// outside the file rather than killing the process.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#include "image/host_file.h"

namespace {

std::uintptr_t g_view_start = 0;
std::uintptr_t g_view_end = 0;
std::uintptr_t g_page_size = 0;
volatile std::sig_atomic_t g_page_lost = 0;
struct sigaction g_previous_bus_action;

void OnBusError(int, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (address >= g_view_start && address < g_view_end) {
    // mmap is a plain system call here; the faulting access is retried on
    // return and now reads zeros, which the flag tells the reader to refuse.
    void* page = reinterpret_cast<void*>(address & ~(g_page_size - 1));
    if (mmap(page, g_page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      g_page_lost = 1;
      return;
    }
  }
  // Not ours, or not mendable: the retried access dies as it would have.
  signal(SIGBUS, SIG_DFL);
}

void GuardView(const void* data, std::uint64_t size) {
  g_page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  g_view_start = reinterpret_cast<std::uintptr_t>(data);
  g_view_end = g_view_start + size;
  g_page_lost = 0;
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &g_previous_bus_action);
}

void UnguardView() {
  sigaction(SIGBUS, &g_previous_bus_action, nullptr);
  g_view_start = g_view_end = 0;
  g_page_lost = 0;
}

}  // namespace

std::optional<HostImage> OpenHostImage(const char* path) {
  // O_NONBLOCK so that opening a FIFO with no writer returns at once; the
  // type test below then turns it away.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
    close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  void* data = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return std::nullopt;
  }
  GuardView(data, size);
  HostImage image;
  image.file = fd;
  image.mapping = reinterpret_cast<std::intptr_t>(data);
  image.view = {static_cast<const std::byte*>(data), size, &g_page_lost};
  return image;
}

void CloseHostImage(HostImage& image) {
  UnguardView();
  munmap(reinterpret_cast<void*>(image.mapping), image.view.size);
  close(static_cast<int>(image.file));
  image = HostImage{};
}
