// The POSIX host's own ways of ending a listing, each run some thousands of
// times in one process: under each disposition a caller may leave SIGBUS
// at, of a FIFO, through a /proc that leads elsewhere, and the looked-at
// open that meets a FIFO swapped in after the look. Each must give back its
// descriptor, its mapping and SIGBUS as the caller left it.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "image/host/list_imports.h"
#include "tests/support/emulator.h"
#include "tests/support/host_file_check.h"
#include "tests/support/listing_resources.h"
#include "tests/support/mount_namespace_posix.h"
#include "tests/support/pe_builder.h"
#include "tests/support/scratch.h"

namespace {

void IgnoreWithInfo(int, siginfo_t*, void*) {}

// SIGBUS as a caller leaves it, for a scope, and as it was after.
struct ScopedSigbus {
  ScopedSigbus(const struct sigaction& action, bool blocked) {
    sigaction(SIGBUS, &action, &before);
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &bus, &mask_before);
  }
  ~ScopedSigbus() {
    pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    sigaction(SIGBUS, &before, nullptr);
  }
  ScopedSigbus(const ScopedSigbus&) = delete;
  ScopedSigbus& operator=(const ScopedSigbus&) = delete;
  struct sigaction before {};
  sigset_t mask_before{};
};

// An action of the caller's, with SIGUSR1 in its mask.
struct sigaction Action(void (*handler)(int), void (*info_handler)(int, siginfo_t*, void*),
                        int flags) {
  struct sigaction action {};
  if (info_handler != nullptr) {
    action.sa_sigaction = info_handler;
  } else {
    action.sa_handler = handler;
  }
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGUSR1);
  return action;
}

bool RefusedAtTheOpen(ListingOutcome outcome) {
  return outcome == ListingOutcome::kCannotOpen || outcome == ListingOutcome::kNotRegularFile ||
         outcome == ListingOutcome::kEmpty;
}

// A FIFO, which is refused unopened; and every host's ways that make a
// view, with SIGBUS blocked, and blocked with a handler of the caller's
// (the default is the test of every host's): what the guard puts in place
// while a view is open must be gone, and the caller's own back, after each.
TEST(ListingResourcesSlowTest, EachWayEndsWithSigbusAsTheCallerLeftIt) {
  const Bytes image = ImageImporting({"A.dll", "B.dll"});
  const std::filesystem::path dir = ScratchDir();
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(WhatTheListingsLeft({"refused at the open: a FIFO",
                                 (dir / "fifo").string(),
                                 Spoils::kNothing,
                                 Sink::kTakes,
                                 ListingOutcome::kNotRegularFile,
                                 {}},
                                image),
            "");
  const struct {
    const char* what;
    struct sigaction action;
    bool blocked;
  } callers[] = {
      {"SIGBUS blocked", Action(SIG_DFL, nullptr, 0), true},
      {"SIGBUS to a handler with siginfo, and blocked", Action(nullptr, IgnoreWithInfo, SA_SIGINFO),
       true},
  };
  for (const auto& caller : callers) {
    const ScopedSigbus left(caller.action, caller.blocked);
    for (const Ending& ending : EndingsOnEveryHost(dir, image)) {
      if (RefusedAtTheOpen(ending.outcome)) continue;
      SCOPED_TRACE(testing::Message() << caller.what << ": " << ending.what);
      if (const char* why = WhyLostPagesGoUnseen();
          why != nullptr && ending.sink == Sink::kLosesTheView) {
        std::cout << "skipped: " << ending.what << ": " << why << "\n";
        continue;
      }
      EXPECT_EQ(WhatTheListingsLeft(ending, image), "");
    }
  }
}

[[noreturn]] void ExitWith(const std::string& left) {
  std::cerr << left;
  _exit(left.empty() ? 0 : 1);
}

// In a death test's child: /proc hidden, its entry for the pin's descriptor
// leading to another file, so that each pinned open is refused after the
// reopen. The real /proc is back for the next listing.
void ListThroughAProcThatLeadsElsewhere(const std::filesystem::path& dir, const Bytes& image) {
  alarm(60);
  HideProc();
  const int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(next);
  std::filesystem::create_directories("/proc/self/fd");
  std::filesystem::create_symlink(dir / "other.exe", "/proc/self/fd/" + std::to_string(next));
  const Ending ending = {"the reopen that is not the pinned file",
                         (dir / "image.exe").string(),
                         Spoils::kNothing,
                         Sink::kTakes,
                         ListingOutcome::kCannotOpen,
                         {}};
  ExitWith(WhatTheListingsLeft(ending, image, [] { umount2("/proc", MNT_DETACH); }));
}

// In a death test's child: /proc hidden, so that the host opens the
// looked-at way, while another thread swaps the image's name with a FIFO's
// as fast as it can. Each listing is of the image, whole (or changed, by a
// rename while it was listed), or refused as no regular file; some of the refusals come after the
// open, of the FIFO (inotify counts them). The descriptors and mappings are as they were.
void ListWhileSwappedWithAFifo(const std::filesystem::path& dir) {
  alarm(60);
  HideProc();
  const std::filesystem::path name = dir / "image.exe";
  const std::filesystem::path fifo = dir / "fifo";
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, fifo.c_str(), IN_OPEN) < 0) ExitWith("no inotify\n");
  const Holdings before = WhatTheProcessHolds();
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    while (!done &&
           renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE) == 0) {
    }
  });
  int complete = 0;
  int refused = 0;
  int otherwise = 0;
  int fifo_opens = 0;
  const auto opens_of_the_fifo = [&] {
    alignas(inotify_event) char events[4096];
    for (ssize_t got = 0; (got = read(watch, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        fifo_opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  };
  // On few cores the swap meets the open's window seldom: the listings go
  // on, past their number, until it has, for up to 40 s.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  for (int i = 0; i < 4 * kListings ||
                  ((complete == 0 || fifo_opens == 0) && std::chrono::steady_clock::now() < until);
       ++i) {
    int names = 0;
    const ListingOutcome outcome = ListImports(
        name.c_str(),
        [](void* context, std::string_view) { return ++*static_cast<int*>(context) > 0; }, &names);
    if (outcome == ListingOutcome::kComplete && names == 2) {
      ++complete;
    } else if (outcome == ListingOutcome::kNotRegularFile && names == 0) {
      ++refused;
    } else if (outcome == ListingOutcome::kChanged && names <= 2) {
      // A rename moves the change time of the file renamed, which may be
      // the one being listed.
    } else {
      ++otherwise;
    }
    if (i % 256 == 255) opens_of_the_fifo();
  }
  done = true;
  swapper.join();
  opens_of_the_fifo();
  const Holdings after = WhatTheProcessHolds();
  close(watch);
  std::ostringstream left;
  if (otherwise > 0) left << otherwise << " listings ended neither complete nor refused\n";
  if (complete == 0 || fifo_opens == 0) {
    left << "the swap never raced the open: " << complete << " complete, " << refused
         << " refused, " << fifo_opens << " opens of the FIFO\n";
  }
  for (const auto& [what, count] : before) {
    if (after.at(what) != count) {
      left << what << ": " << count << " before, " << after.at(what) << " after\n";
    }
  }
  ExitWith(left.str());
}

// The refusals that come after a descriptor was had: the reopen through a
// /proc that leads to another file than the one pinned, and the looked-at
// open that finds no regular file behind the name it looked at. Needs the
// right to make a mount namespace (root, here).
TEST(ListingResourcesSlowTest, ARefusalAfterTheOpenGivesBackTheDescriptor) {
  if (const char* emulator = Emulator()) {
    GTEST_SKIP() << "mount namespaces of " << emulator << "'s own guests are not tried";
  }
  if (!CanMakeAMountNamespace()) GTEST_SKIP() << "no right to make a mount namespace here";
  const Bytes image = ImageImporting({"A.dll", "B.dll"});
  const std::filesystem::path dir = WriteFile(image).parent_path();
  std::filesystem::copy_file(dir / "image.exe", dir / "other.exe");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EXIT(ListThroughAProcThatLeadsElsewhere(dir, image), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ListWhileSwappedWithAFifo(dir), testing::ExitedWithCode(0), "");
}

}  // namespace
