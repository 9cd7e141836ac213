// The POSIX host's SIGBUS guard (image/host/bus_guard_posix.h): how a lost
// page is told from every other SIGBUS, and where each of those goes, is in
// doc/design.md, section "The SIGBUS guard".
#include "image/host/bus_guard_posix.h"

#include <signal.h>
#include <sys/mman.h>

#include <cerrno>

namespace {

// The view watched. Set before the handler goes in and left as it is until
// it comes out, so the handler reads it without a lock.
struct WatchedView {
  ViewHost* host = nullptr;
  std::uintptr_t start = 0;
  std::size_t size = 0;
  std::uintptr_t page_size = 0;
};
WatchedView g_view;

struct sigaction g_previous_bus_action {};
// Whether the thread that opened the view had SIGBUS blocked; it is
// unblocked while the view is open, and blocked again after.
bool g_bus_was_blocked = false;

sigset_t OnlySigbus() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGBUS);
  return set;
}

// Ends the process by SIGBUS's default action, at once: SIGBUS is blocked
// while the handler runs, so the raised signal is taken as it returns.
void EndBySigbus() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGBUS, &default_action, nullptr);
  raise(SIGBUS);
}

// Calls the caller's own handler with the mask and the flags the kernel
// would have given it (see doc/design.md, section "The SIGBUS guard").
void CallCallersHandler(int signal, siginfo_t* info, void* context) {
  const struct sigaction handler = g_previous_bus_action;
  if ((handler.sa_flags & static_cast<int>(SA_RESETHAND)) != 0) {
    // The kernel would have reset it to the default as it called it.
    g_previous_bus_action = {};
    g_previous_bus_action.sa_handler = SIG_DFL;
    sigemptyset(&g_previous_bus_action.sa_mask);
  }
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &handler.sa_mask, &before);
  if ((handler.sa_flags & SA_NODEFER) != 0) {
    const sigset_t bus = OnlySigbus();
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
  }
  if ((handler.sa_flags & SA_SIGINFO) != 0) {
    handler.sa_sigaction(signal, info, context);
  } else {
    handler.sa_handler(signal);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Whether the kernel raised this SIGBUS for an access at si_addr: a sent one
// (kill, sigqueue, tgkill) has a code of 0 or below, SI_KERNEL no address.
bool RaisedByAnAccess(const siginfo_t* info) {
#ifdef SI_KERNEL
  if (info->si_code == SI_KERNEL) return false;
#endif
  return info->si_code > 0;
}

// A SIGBUS that is not a lost page of the view: where it would have gone
// without the guard.
void PassOn(int signal, siginfo_t* info, void* context) {
  const bool fault = RaisedByAnAccess(info);
  const struct sigaction& previous = g_previous_bus_action;
  if (g_bus_was_blocked) {
    // Blocked, a sent signal would have waited unseen to the end; a fault
    // cannot wait, and the kernel ends the process by it.
    if (fault) EndBySigbus();
    return;
  }
  if ((previous.sa_flags & SA_SIGINFO) != 0 ||
      (previous.sa_handler != SIG_IGN && previous.sa_handler != SIG_DFL)) {
    CallCallersHandler(signal, info, context);
  } else if (previous.sa_handler == SIG_DFL || fault) {
    // Retried, an ignored fault would fault again for ever.
    EndBySigbus();
  }
}

bool LostFromTheView(const siginfo_t* info) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  return RaisedByAnAccess(info) && address - g_view.start < g_view.size;
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (LostFromTheView(info)) {
    // mmap is a plain system call here; the faulting access is retried on
    // return and now reads zeros, which the flag tells the reader to refuse.
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    void* page = static_cast<char*>(info->si_addr) - (address & (g_view.page_size - 1));
    if (mmap(page, g_view.page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      g_view.host->page_lost = 1;
      errno = saved_errno;
      return;
    }
  }
  PassOn(signal, info, context);
  errno = saved_errno;
}

}  // namespace

void WatchForLostPages(ViewHost& host, const void* data, std::size_t size,
                       std::uintptr_t page_size) {
  g_view = {&host, reinterpret_cast<std::uintptr_t>(data), size, page_size};
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  // SA_RESTART: a SIGBUS passed over must not cut short a write the tool is in.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  // Read before SIGBUS is unblocked: one that waited, blocked, since before
  // the watch arrives at once and must meet the caller's disposition.
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  g_bus_was_blocked = sigismember(&before, SIGBUS) == 1;
  sigaction(SIGBUS, &action, &g_previous_bus_action);
  const sigset_t bus = OnlySigbus();
  pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
}

void StopWatchingForLostPages() {
  if (g_bus_was_blocked) {
    const sigset_t bus = OnlySigbus();
    pthread_sigmask(SIG_BLOCK, &bus, nullptr);
  }
  sigaction(SIGBUS, &g_previous_bus_action, nullptr);
  g_view = {};
}
