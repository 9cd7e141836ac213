// The POSIX host at the edges of what it compares and opens: a change that
// only the change time's nanoseconds tell, the file opened as descriptor 0,
// and the page that a lost one is replaced by on a file system whose blocks
// are not the system's pages.
#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "image/host/host_file.h"
#include "tests/support/emulator.h"
#include "tests/support/listing_check.h"
#include "tests/support/mount_namespace_posix.h"
#include "tests/support/pe_builder.h"
#include "tests/support/scratch.h"

extern char** environ;

namespace {

std::size_t PageSize() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Where the test wrote `text` into `bytes`.
std::uint32_t OffsetOf(const Bytes& bytes, std::string_view text) {
  const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
  EXPECT_NE(at, bytes.end()) << text;
  return static_cast<std::uint32_t>(at - bytes.begin());
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A name rewritten in place while the view is open, the size kept, within
// the second of the open: the change time then differs from the open's in
// its nanoseconds alone, and that must be enough for the view to refuse the
// name. Whether the change fell so is told by stats made here; where the
// second turned meanwhile, the file is made and changed afresh.
TEST(HostFileTest, AChangeThatKeepsTheSizeWithinTheSecondOfTheOpenIsSeen) {
  const Bytes bytes = ImageImporting({"A.dll"});
  const std::uint32_t name = OffsetOf(bytes, "A.dll");
  bool seen_within_the_second = false;
  for (int attempt = 0; attempt < 20 && !seen_within_the_second; ++attempt) {
    const std::string path = WriteFile(bytes).string();
    HostFile* file = OpenHostFile(path.c_str());
    ASSERT_NE(file, nullptr);
    struct stat opened {};
    ASSERT_EQ(stat(path.c_str(), &opened), 0);
    // Written again until the file system's clock has moved past the open.
    const int writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    struct stat changed {};
    for (int write = 0; write < 200; ++write) {
      ASSERT_EQ(pwrite(writer, "B", 1, name), 1);
      ASSERT_EQ(fstat(writer, &changed), 0);
      if (!SameTime(changed.st_ctim, opened.st_ctim)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(writer);
    seen_within_the_second = changed.st_size == opened.st_size &&
                             changed.st_ctim.tv_sec == opened.st_ctim.tv_sec &&
                             changed.st_ctim.tv_nsec != opened.st_ctim.tv_nsec;
    if (seen_within_the_second) {
      EXPECT_EQ(WalkListing(HostFileView(*file)), (Listing{{}, false}))
          << "a name changed under the view was handed on";
    }
    CloseHostFile(*file);
  }
  EXPECT_TRUE(seen_within_the_second) << "no change fell within the second of its open";
}

// Ends a death test's child with what went wrong, for the test to show.
[[noreturn]] void Fail(const char* why) {
  std::cerr << why << "\n";
  _exit(1);
}

// In a death test's child: standard input closed, as `<&-` leaves it, so
// that the lowest free descriptor, 0, is the one the host opens with: with
// /proc hidden, the file's own by the looked-at way; else the pin's, which
// the open releases. Lists the file three times over, each whole, and each
// close frees descriptor 0 again. Exits with 0 where all that holds.
void ListWithStandardInputClosed(const std::string& path, bool hide_proc) {
  alarm(10);
  if (hide_proc) HideProc();
  struct stat named {};
  if (stat(path.c_str(), &named) != 0) Fail("the image is gone");
  close(STDIN_FILENO);
  for (int round = 0; round < 3; ++round) {
    HostFile* file = OpenHostFile(path.c_str());
    if (file == nullptr) Fail("the file did not open");
    struct stat zero {};
    const bool zero_is_the_file = fstat(STDIN_FILENO, &zero) == 0 && zero.st_dev == named.st_dev &&
                                  zero.st_ino == named.st_ino;
    if (zero_is_the_file != hide_proc) {
      Fail(hide_proc ? "the file is not open as descriptor 0" : "the pin on 0 is still held");
    }
    if (WalkListing(HostFileView(*file)) != (Listing{{"A.dll"}, true})) Fail("not listed whole");
    CloseHostFile(*file);
    if (fcntl(STDIN_FILENO, F_GETFD) != -1) Fail("descriptor 0 is still open after the close");
  }
  _exit(0);
}

TEST(HostFileDeathTest, AFileOpenedAsDescriptorZeroIsListedAndClosed) {
  const std::string path = WriteFile(ImageImporting({"A.dll"})).string();
  for (const bool hide_proc : {false, true}) {
    SCOPED_TRACE(hide_proc ? "/proc hidden" : "/proc there");
    if (hide_proc) {
      if (const char* emulator = Emulator()) {
        std::cout << "skipped: /proc hidden: mount namespaces of " << emulator
                  << "'s own guests are not tried\n";
        continue;
      }
      if (!CanMakeAMountNamespace()) {
        std::cout << "skipped: /proc hidden: no right to make a mount namespace here\n";
        continue;
      }
    }
    EXPECT_EXIT(ListWithStandardInputClosed(path, hide_proc), testing::ExitedWithCode(0), "");
  }
}

// Runs the program `argv` names, its output dropped; whether it exited
// with 0.
bool Run(std::vector<std::string> argv) {
  std::vector<char*> words;
  words.reserve(argv.size() + 1);
  for (std::string& word : argv) words.push_back(word.data());
  words.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, words[0], &quiet, nullptr, words.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  int status = 0;
  return spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// In a death test's child: an ext2 of 1 KiB blocks, made in a file and
// mounted through a loop device on a scratch folder, in a mount namespace
// of the child's own (the loop device goes with the mount). Exits the child
// with 77 where that cannot be done; else returns the folder.
std::filesystem::path MountSmallBlocks() {
  const std::filesystem::path dir = ScratchDir();
  const std::string image = dir / "blocks.img";
  std::filesystem::path mounted = dir / "mounted";
  std::filesystem::create_directory(mounted);
  std::ofstream(image).close();
  std::filesystem::resize_file(image, std::uintmax_t{8} << 20);
  if (!Run({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", image})) _exit(77);
  EnterAMountNamespace();
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  const int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (control < 0 || backing < 0) _exit(77);
  // Another process may take the free device first.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    const std::string device = "/dev/loop" + std::to_string(number);
    const int loop = open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (loop < 0) break;
    loop_config config{};
    config.fd = static_cast<std::uint32_t>(backing);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (ioctl(loop, LOOP_CONFIGURE, &config) == 0) {
      const bool mounted_there = mount(device.c_str(), mounted.c_str(), "ext2", 0, nullptr) == 0;
      close(loop);
      if (!mounted_there) break;
      close(backing);
      close(control);
      return mounted;
    }
    close(loop);
  }
  _exit(77);
}

// How many of the system's pages the mapping that holds `address` spans.
std::size_t PagesOfTheMappingAt(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
    char dash = 0;
    std::istringstream(line) >> std::hex >> from >> dash >> to;
    if (from <= at && at < to) return (to - from) / PageSize();
  }
  return 0;
}

// In a death test's child: a view of a file on a file system of 1 KiB
// blocks, cut to its first page, and a read near the end of its third,
// where a page of the file system's block size would start off the
// system's page and could not be mapped in place of the lost one. The read
// must fail as for any lost page, the page that took the lost one's place
// be one system page, and the child live, with SIGBUS at its default
// action. Exits with 0 where all that holds, 78 where the block size came
// out as the page size.
void CutAViewOfSmallBlocks() {
  alarm(20);
  const struct rlimit no_core {};
  setrlimit(RLIMIT_CORE, &no_core);
  const std::filesystem::path dir = MountSmallBlocks();
  const std::size_t page = PageSize();
  Bytes bytes = ImageImporting({"A.dll"});
  bytes.resize(4 * page);
  const std::string path = dir / "image.exe";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  struct statfs file_system {};
  if (statfs(path.c_str(), &file_system) != 0) Fail("no statfs of the file");
  if (static_cast<std::size_t>(file_system.f_bsize) == page) _exit(78);
  HostFile* image = OpenHostFile(path.c_str());
  if (image == nullptr) Fail("the file did not open");
  if (truncate(path.c_str(), static_cast<off_t>(page)) != 0) Fail("the file was not cut");
  const auto inside = static_cast<std::uint32_t>(3 * page - 0x40);
  bool failed = false;
  try {
    ReadU32(HostFileView(*image), inside);
  } catch (const ListingFailure&) {
    failed = true;
  }
  if (!failed) Fail("a read of a lost page did not fail");
  if (PagesOfTheMappingAt(HostFileView(*image).data + inside) != 1) {
    Fail("the lost page was not replaced by one system page");
  }
  if (WalkListing(HostFileView(*image)) != (Listing{{}, false})) Fail("the walk went on");
  CloseHostFile(*image);
  _exit(0);
}

// Only hugetlbfs maps its files in pages of its block size; a file of any
// other file system is mapped in the system's pages, whatever its blocks,
// and a lost page of it is replaced by one of those. Needs root (the mount
// namespace, a loop device) and mke2fs.
TEST(HostFileDeathTest, AFileSystemOfSmallBlocksLosesPagesOfTheSystemsSize) {
  SKIP_WHERE_LOST_PAGES_GO_UNSEEN();
  if (const char* emulator = Emulator()) {
    GTEST_SKIP() << "mount namespaces of " << emulator << "'s own guests are not tried";
  }
  if (!CanMakeAMountNamespace()) GTEST_SKIP() << "no right to make a mount namespace here";
  // Probed first, in a child of its own, so that the skip is said here.
  const pid_t probe = fork();
  if (probe == 0) {
    MountSmallBlocks();
    _exit(0);
  }
  int status = 0;
  waitpid(probe, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "no ext2 of 1 KiB blocks could be made and mounted here (it needs mke2fs, a "
                    "loop device and root)";
  }
  EXPECT_EXIT(CutAViewOfSmallBlocks(), testing::ExitedWithCode(0), "");
}

}  // namespace
