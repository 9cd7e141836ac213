// POSIX file services: open, fstat, mmap, munmap and close.
//
// POSIX has no share modes, so another process may change the file while it
// is mapped. Two things then tell the listing so:
//
// - A page past a new, shorter end can no longer be read: touching it raises
//   SIGBUS. While the view is open, a SIGBUS handler puts a page of zeros in
//   place of a lost one and raises the view's flag, which its reads test,
//   so such a read fails like one outside the file rather than killing the
//   process. The page is one of the mapping's own size: a file of hugetlbfs
//   is mapped in huge pages, which cannot be replaced in part.
// - The last page of a file cut inside it raises nothing: its part past the
//   new end reads as zeros. So the view's host compares the size and change
//   time that fstat of the open descriptor gives with those it gave at the
//   open, before each name is handed on and before the listing is called
//   complete.
//
// Every other SIGBUS goes where it would have gone without the handler: a
// caller's handler gets it; a fault that no view holds ends the process,
// as the kernel would end it for an ignored or blocked one; a sent signal
// (kill, sigqueue) that the caller ignored or blocked does nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

#include "image/host/host_file.h"
#include "image/host/regular_file_posix.h"

// Files of 2 GiB and more must open on 32-bit hosts too.
static_assert(sizeof(off_t) == 8, "build with large-file support (_FILE_OFFSET_BITS=64)");

// The open file: its descriptor, its mapping and the size of the pages it
// is mapped in, and what fstat said of it at the open.
struct HostFile : ViewHost {
  int fd = -1;
  void* data = nullptr;  // while there is no mapping
  std::size_t size = 0;
  std::uintptr_t page_size = 0;
  timespec changed{};
};

namespace {

// The one file open at a time. The SIGBUS handler is in place exactly while
// its mapping is, and compares a faulting address with that range, which
// stays as it is from the open to the close.
HostFile g_file;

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

// Ends the process by SIGBUS's default action, as the kernel ends it for a
// fault whose signal is ignored or blocked. SIGBUS is blocked while this
// handler runs, so the raised signal is taken the moment it returns; the
// faulting access is not even retried first.
void EndBySigbus() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGBUS, &default_action, nullptr);
  raise(SIGBUS);
}

// Calls the caller's own handler as the kernel would have: with its sa_mask
// blocked as well, and SIGBUS itself blocked unless it asked for SA_NODEFER
// (then SIGBUS is let through while it runs, and a second one reaches this
// handler again, as it would have reached that one). Under SA_RESETHAND the
// kernel puts the default action back as it calls the handler; so here,
// where the default then stands for the caller's disposition from now on,
// and is what the view's release puts back.
void CallCallersHandler(int signal, siginfo_t* info, void* context) {
  const struct sigaction handler = g_previous_bus_action;
  if ((handler.sa_flags & static_cast<int>(SA_RESETHAND)) != 0) {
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

// A SIGBUS that is not a lost page of a view: where it would have gone
// without the handler.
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

// Whether the kernel raised this SIGBUS for an access inside the view.
bool LostFromTheView(const siginfo_t* info) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  return RaisedByAnAccess(info) &&
         address - reinterpret_cast<std::uintptr_t>(g_file.data) < g_file.size;
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (LostFromTheView(info)) {
    // mmap is a plain system call here; the faulting access is retried on
    // return and now reads zeros, which the flag tells the reader to refuse.
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    void* page = static_cast<char*>(info->si_addr) - (address & (g_file.page_size - 1));
    if (mmap(page, g_file.page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      g_file.page_lost = 1;
      errno = saved_errno;
      return;
    }
  }
  PassOn(signal, info, context);
  errno = saved_errno;
}

// Watches the view for lost pages: installs the handler and unblocks SIGBUS
// on this thread, until StopWatching puts back the disposition and the mask
// that were there before. SA_RESTART, so that a SIGBUS that the handler
// passes over (one sent while the caller ignores SIGBUS) does not cut short
// a write that the tool is blocked in.
void WatchForLostPages() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  // Whether the caller blocked SIGBUS is known before it is unblocked: a
  // SIGBUS that waited, blocked, since before the start comes the moment it
  // is, and must meet the caller's disposition, which was to leave it be.
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  g_bus_was_blocked = sigismember(&before, SIGBUS) == 1;
  sigaction(SIGBUS, &action, &g_previous_bus_action);
  const sigset_t bus = OnlySigbus();
  pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
}

void StopWatching() {
  if (g_bus_was_blocked) {
    const sigset_t bus = OnlySigbus();
    pthread_sigmask(SIG_BLOCK, &bus, nullptr);
  }
  sigaction(SIGBUS, &g_previous_bus_action, nullptr);
}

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

// The size and the change time both, since a file cut and grown back to
// its size keeps the one but not the other. Change times are as fine as the
// file system's clock: two changes within one of its ticks (a few
// milliseconds on some) can leave the time where it was, and then only the
// size tells. And the system sets the time once for each change, not always
// before the bytes change (one long write, under way since before the open;
// a hole punched on tmpfs): such a change that keeps the size is seen only
// once its time has moved.
bool FileUnchanged(const ViewHost& host) {
  const auto& file = static_cast<const HostFile&>(host);
  struct stat now {};
  return fstat(file.fd, &now) == 0 && now.st_size == static_cast<off_t>(file.size) &&
         now.st_ctim.tv_sec == file.changed.tv_sec && now.st_ctim.tv_nsec == file.changed.tv_nsec;
}

}  // namespace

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

namespace {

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
  HostFile& file = g_file;
  if (file.fd >= 0) {
    why = ListingOutcome::kBusy;
    return nullptr;
  }
  file.fd = OpenRegularFile(path);
  if (file.fd < 0) {
    why = file.fd == kNotRegular ? ListingOutcome::kNotRegularFile : ListingOutcome::kCannotOpen;
    file.fd = -1;
    return nullptr;
  }
  struct stat status {};
  // A file larger than the address space cannot be mapped whole: it is a
  // view that cannot be made, as on Windows.
  if (fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    why = ListingOutcome::kCannotOpen;
    CloseHostFile(file);
    return nullptr;
  }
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
  file.page_size = MappedPageSize(file.fd);
  WatchForLostPages();
  file.file_unchanged = FileUnchanged;
  file.mapped = true;
  return &file;
}

ImageView HostFileView(const HostFile& file) {
  return {static_cast<const std::byte*>(file.data), file.size, &file};
}

void CloseHostFile(HostFile& file) {
  if (file.data != nullptr) {
    StopWatching();
    munmap(file.data, file.size);
  }
  if (file.fd >= 0) close(file.fd);
  file = HostFile{};
}
