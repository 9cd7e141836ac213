// The POSIX host's ways: a view is lost by cutting its file to nothing, a
// file is changed by growing it, and what is held shows in /proc/self and in
// SIGBUS's disposition.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/emulator.h"
#include "tests/support/host_file_check.h"

void LoseTheViewAndRead(const HostFile& file, const std::string& path) {
  SKIP_WHERE_LOST_PAGES_GO_UNSEEN();
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  EXPECT_THROW(ReadU32(HostFileView(file), 0), ListingFailure);
}

// Neither a descriptor (/proc/self/fd) nor a mapping (/proc/self/maps) names
// the file.
void ExpectNothingHeld(const std::string& path) {
  std::error_code error;
  // Devices such as /dev/null are open on other descriptors anyway; the
  // count of descriptors covers them.
  if (path.empty() || std::filesystem::is_character_file(path, error)) return;
  const std::filesystem::path file = std::filesystem::weakly_canonical(path, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    EXPECT_NE(target, file) << "descriptor " << entry.path().filename() << " is still open";
  }
  std::string mapped_name = " ";
  mapped_name += file.string();
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    EXPECT_FALSE(line.ends_with(mapped_name)) << "still mapped: " << line;
  }
}

namespace {

// The descriptors open, found by trying each until a long run of them is
// closed (a new descriptor is the lowest free one, so the open ones lie
// together at the bottom): a /proc that is not the kernel's, as some tests
// mount, would show its own /proc/self/fd.
std::int64_t CountDescriptors() {
  std::int64_t count = 0;
  for (int fd = 0, closed = 0; closed < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) {
      ++count;
      closed = 0;
    } else {
      ++closed;
    }
  }
  return count;
}

// The mappings of files (those whose inode is not 0): a view, and what
// takes a lost page's place lies inside it. An allocator maps memory of no
// file as it goes (AddressSanitizer's all the time), which is not counted.
std::int64_t CountFileMappings() {
  std::ifstream maps("/proc/self/maps");
  std::int64_t count = 0;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range;
    std::string permissions;
    std::string offset;
    std::string device;
    std::string inode;
    fields >> range >> permissions >> offset >> device >> inode;
    if (!inode.empty() && inode != "0") ++count;
  }
  return count;
}

// The signals of `set`, one bit each.
std::int64_t Bits(const sigset_t& set) {
  std::int64_t bits = 0;
  for (int signal = 1; signal < 63; ++signal) {
    if (sigismember(&set, signal) == 1) bits |= std::int64_t{1} << signal;
  }
  return bits;
}

}  // namespace

Holdings WhatTheProcessHolds() {
  // Installed again as it is first: the C library installs each action
  // with flags of its own (SA_RESTORER), which the kernel then reports, so
  // an action never installed reads otherwise than the same put back.
  struct sigaction bus {};
  sigaction(SIGBUS, nullptr, &bus);
  sigaction(SIGBUS, &bus, nullptr);
  sigaction(SIGBUS, nullptr, &bus);
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  return {
      {"descriptors", CountDescriptors()},
      {"mappings of files", CountFileMappings()},
      {"SIGBUS action",
       static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(
           (bus.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(bus.sa_sigaction)
                                            : reinterpret_cast<void*>(bus.sa_handler)))},
      {"SIGBUS flags", bus.sa_flags},
      {"SIGBUS action's mask", Bits(bus.sa_mask)},
      {"SIGBUS blocked", sigismember(&blocked, SIGBUS)},
  };
}

void LoseTheViewBeingListed(const std::string& path, const Bytes&) {
  EXPECT_EQ(truncate(path.c_str(), 0), 0);
}

void ChangeTheFileBeingListed(const std::string& path) {
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(truncate(path.c_str(), status.st_size + 1), 0);
}
