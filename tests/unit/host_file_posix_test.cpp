// This host's file services: what opens, what does not, what is left behind,
// and a file that shrinks while it is mapped.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "image/host/host_file.h"
#include "image/host/regular_file_posix.h"
#include "image/import_walk.h"
#include "tests/support/emulator.h"
#include "tests/support/host_file_check.h"
#include "tests/support/listing_check.h"
#include "tests/support/mount_namespace_posix.h"
#include "tests/support/pe_builder.h"
#include "tests/support/scratch.h"

namespace {

std::size_t PageSize() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// A regular file of a pseudo file system: it opens, its size says a page,
// and it cannot be mapped. Empty when this machine has none of these.
std::string UnmappableFile() {
  for (const char* path :
       {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    struct stat status {};
    if (stat(path, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) return path;
  }
  return "";
}

// Runs `action` and checks that it leaves no descriptor open that was not
// open before, and nothing of `path` behind.
template <typename Action>
void ExpectNothingLeftBy(const std::string& path, Action action) {
  const std::size_t before = OpenDescriptors();
  action();
  EXPECT_EQ(OpenDescriptors(), before) << "a descriptor was left open";
  ExpectNothingHeld(path);
}

TEST(HostFileTest, OnlyNonEmptyOrdinaryFilesOpenAndAFailedOpenLeavesNothing) {
  const std::filesystem::path dir = ScratchDir();
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty = WriteFile({}, "empty.exe");
  const std::string missing = dir / "missing.exe";
  std::vector<std::string> paths = {std::string(), missing,     dir.string(), fifo,
                                    empty,         "/dev/zero", "/dev/null"};
  // One whose size is not its content: it opens but cannot be mapped.
  const std::string unmappable = UnmappableFile();
  if (unmappable.empty()) {
    std::cout << "skipped: no file of /sys here that opens but cannot be mapped\n";
  } else {
    paths.push_back(unmappable);
  }
  // A FIFO with no writer must not block the open.
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ExpectNothingLeftBy(path, [&] { EXPECT_EQ(OpenHostFile(path.c_str()), nullptr); });
  }
  const std::string image_path = WriteFile({1, 2, 3});
  ExpectNothingLeftBy(image_path, [&] {
    HostFile* image = OpenHostFile(image_path.c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(HostFileView(*image).size, 3u);
    EXPECT_EQ(ReadU16(HostFileView(*image), 1), 0x0302);
    CloseHostFile(*image);
  });
}

// The mappings of any of `paths` in this process; not every mapping, since
// a sanitizer's allocator maps memory of its own as the test goes on.
std::size_t MappingsOf(const std::vector<std::string>& paths) {
  std::ifstream maps("/proc/self/maps");
  std::size_t lines = 0;
  for (std::string line; std::getline(maps, line);) {
    for (const std::string& path : paths) {
      if (line.size() > path.size() && line.ends_with(" " + path)) ++lines;
    }
  }
  return lines;
}

bool TakeAll(void*, std::string_view) {
  return true;
}

bool StopAtOnce(void*, std::string_view) {
  return false;
}

bool Throw(void*, std::string_view) {
  throw 1;
}

// Lists `path` again from inside its own sink: the inner listing is busy.
bool ListAgainInside(void* path, std::string_view) {
  return ListImports(static_cast<const char*>(path), TakeAll, nullptr) == ListingOutcome::kBusy;
}

// Every way a listing by name ends, over and over: each leaves the
// descriptors and the mappings as many as they were.
TEST(HostFileTest, ThousandsOfListingsEndingEveryWayLeaveNoDescriptorNorMapping) {
  const std::filesystem::path dir = ScratchDir();
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Bytes whole = ImageImporting({"A.dll", "B.dll"});
  Bytes nowhere = whole;
  Put32(nowhere, HeadersOf(nowhere).import_rva_at, 0x9000);
  const std::string image = WriteFile(whole).string();
  const std::string cut = WriteFile(Bytes(whole.begin(), whole.begin() + 0x447)).string();
  const std::string text = WriteFile(Bytes(0x200, 'x')).string();
  const std::string no_section = WriteFile(nowhere).string();
  const std::string empty = WriteFile({}).string();
  const std::string missing = dir / "missing";
  const struct {
    std::string path;
    NameSink sink;
    ListingOutcome outcome;
  } cases[] = {
      {image, TakeAll, ListingOutcome::kComplete},
      {cut, TakeAll, ListingOutcome::kCutShort},
      {text, TakeAll, ListingOutcome::kNotPeImage},
      {no_section, TakeAll, ListingOutcome::kNoImportSection},
      {image, StopAtOnce, ListingOutcome::kStopped},
      {image, ListAgainInside, ListingOutcome::kComplete},
      {empty, TakeAll, ListingOutcome::kEmpty},
      {missing, TakeAll, ListingOutcome::kCannotOpen},
      {dir.string(), TakeAll, ListingOutcome::kNotRegularFile},
      {fifo, TakeAll, ListingOutcome::kNotRegularFile},
  };
  // Counted after the first round, which makes whatever the allocator and
  // the runtime keep for later.
  std::size_t descriptors = 0;
  std::size_t mappings = 0;
  for (int round = 0; round < 300; ++round) {
    for (const auto& c : cases) {
      void* context = const_cast<char*>(c.path.c_str());
      ASSERT_EQ(ListImports(c.path.c_str(), c.sink, context), c.outcome) << c.path;
    }
    ASSERT_THROW(ListImports(image.c_str(), Throw, nullptr), int);
    if (round == 0) {
      descriptors = OpenDescriptors();
      mappings = MappingsOf({image, cut, text, no_section});
    }
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(MappingsOf({image, cut, text, no_section}), mappings);
}

// Whether anything opened the file that `path` leads to while `action` ran,
// as inotify saw it.
template <typename Action>
bool OpenedWhile(const std::string& path, Action action) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN), 0) << path;
  action();
  char events[4096];
  const bool opened = read(watch, events, sizeof events) > 0;
  close(watch);
  return opened;
}

// The host's own way, with no descriptor free but the one that it returns
// (RLIMIT_NOFILE at the lowest free one): the pin and the reopen through
// /proc cannot both be had.
int OpenWithOneDescriptorLeft(const char* path) {
  struct rlimit before {};
  getrlimit(RLIMIT_NOFILE, &before);
  const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(lowest);
  const struct rlimit one_left = {static_cast<rlim_t>(lowest) + 1, before.rlim_max};
  setrlimit(RLIMIT_NOFILE, &one_left);
  const int fd = OpenRegularFile(path);
  setrlimit(RLIMIT_NOFILE, &before);
  return fd;
}

// Only a regular file is opened. Opening anything else has effects of its
// own (here, a writer waiting on a FIFO would be let through), so it is
// refused unopened, and so is a symbolic link to it; a link to a regular
// file opens the file. The same files, both ways the host can open a name:
// by a descriptor that pins the file without opening it, where the host has
// O_PATH and /proc, and by looking at the name first, where it has not;
// and the host's choice of the two where only one descriptor is left.
TEST(HostFileTest, WhatIsNotARegularFileIsRefusedUnopenedEitherWay) {
  const std::filesystem::path dir = ScratchDir();
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
  });
  const std::string image = WriteFile(ImageImporting({"A.dll"})).string();
  const std::string empty = WriteFile({}, "empty.exe").string();
  std::filesystem::create_symlink(fifo, dir / "to-fifo");
  std::filesystem::create_symlink(image, dir / "to-image");
  const struct {
    std::string path;
    bool opens;
    // Watched for opens by inotify; not /dev/null, which other processes
    // open all the time, nor a name that leads nowhere.
    bool watched;
  } files[] = {
      {image, true, true},         {dir / "to-image", true, true},      {empty, true, true},
      {fifo, false, true},         {dir / "to-fifo", false, true},      {dir.string(), false, true},
      {"/dev/null", false, false}, {dir / "missing.exe", false, false},
  };
  const struct {
    const char* what;
    int (*open)(const char* path);
  } ways[] = {
      {"pinned", OpenPinnedRegularFile},
      {"looked at first", OpenLookedAtRegularFile},
      {"with one descriptor left", OpenWithOneDescriptorLeft},
  };
  for (const auto& way : ways) {
    for (const auto& file : files) {
      SCOPED_TRACE(testing::Message() << way.what << ": " << file.path);
      int fd = -1;
      const auto opening = [&] { fd = way.open(file.path.c_str()); };
      const bool seen_opened = file.watched ? OpenedWhile(file.path, opening) : (opening(), false);
      if (fd == kNoPinning) {
        std::cout << "skipped: " << way.what << ": this host has no O_PATH or no /proc\n";
        break;
      }
      EXPECT_EQ(fd >= 0, file.opens);
      if (file.watched) {
        EXPECT_EQ(seen_opened, file.opens);
      }
      if (fd < 0) continue;
      // The very file that the name leads to, open for reading.
      char magic[2] = {};
      EXPECT_EQ(read(fd, magic, sizeof magic), file.path == empty ? 0 : 2);
      if (file.path != empty) {
        EXPECT_EQ(std::string(magic, 2), "MZ");
      }
      close(fd);
    }
  }
  HostFile* linked = OpenHostFile((dir / "to-image").c_str());
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(WalkListing(HostFileView(*linked)), (Listing{{"A.dll"}, true}));
  CloseHostFile(*linked);
  // Let the writer through, and end it.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  close(reader);
}

// The file cut to nothing by the sink itself, on its first call: the line
// it was handed is still the name as it was read, not the zeros that have
// taken the page's place since.
std::string g_path_to_cut;
std::vector<std::string> g_lines_after_the_cut;
bool CutTheFileThenKeep(void*, std::string_view line) {
  if (g_lines_after_the_cut.empty()) {
    EXPECT_EQ(truncate(g_path_to_cut.c_str(), 0), 0);
  }
  g_lines_after_the_cut.emplace_back(line);
  return true;
}

// A sink that grows its file by a byte at the name it is told, then keeps
// the listing going or stops it: a change that leaves every byte readable,
// which only the size shows.
struct Grower {
  std::string path;
  std::size_t grow_at = 1;
  bool keep_on = true;
  std::vector<std::string> names{};
};

bool GrowTheFile(void* context, std::string_view name) {
  auto& grower = *static_cast<Grower*>(context);
  grower.names.emplace_back(name);
  if (grower.names.size() == grower.grow_at) {
    std::ofstream(grower.path, std::ios::binary | std::ios::app).put('\0');
  }
  return grower.keep_on || grower.names.size() < grower.grow_at;
}

// A file changed while read, together with every other way a listing ends
// after a name: the sink's stop outranks the change, and the change every
// reason that its bytes seem to give.
TEST(HostFileTest, AChangeWhileReadOutranksWhatTheBytesSayButNotTheSinksStop) {
  const Bytes whole = ImageImporting({"A.dll", "B.dll"});
  Bytes second_name_outside = whole;
  Put32(second_name_outside, kIdataFileOffset + test_pe::kDescriptorSize + test_pe::kName, 0x9000);
  Bytes cut_without_mz(whole.begin(), whole.begin() + 0x447);
  cut_without_mz[0] = 0;
  const struct {
    const char* what;
    Bytes bytes;
    std::size_t grow_at;
    std::vector<std::string> names;
    bool keep_on;
    ListingOutcome outcome;
  } cases[] = {
      {"grown at the first name", whole, 1, {"A.dll"}, true, ListingOutcome::kChanged},
      {"grown at the last name", whole, 2, {"A.dll", "B.dll"}, true, ListingOutcome::kChanged},
      {"grown, and stopped there", whole, 1, {"A.dll"}, false, ListingOutcome::kStopped},
      {"grown at the last name, and stopped there",
       whole,
       2,
       {"A.dll", "B.dll"},
       false,
       ListingOutcome::kStopped},
      {"grown, and the next name outside the file",
       second_name_outside,
       1,
       {"A.dll"},
       true,
       ListingOutcome::kChanged},
      {"grown, and the next name cut short in a file without MZ",
       cut_without_mz,
       1,
       {"A.dll"},
       true,
       ListingOutcome::kChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Grower grower{.path = WriteFile(c.bytes).string(), .grow_at = c.grow_at, .keep_on = c.keep_on};
    EXPECT_EQ(ListImports(grower.path.c_str(), GrowTheFile, &grower), c.outcome);
    EXPECT_EQ(grower.names, c.names);
    ExpectNothingHeld(grower.path);
  }
}

TEST(HostFileTest, TheLineHandedOnIsTheNameAsReadThoughTheFileIsCutMeanwhile) {
  SKIP_WHERE_LOST_PAGES_GO_UNSEEN();
  g_path_to_cut = WriteFile(ImageImporting({"FIRST.dll", "SECOND.dll"})).string();
  g_lines_after_the_cut.clear();
  EXPECT_EQ(ListImports(g_path_to_cut.c_str(), CutTheFileThenKeep, nullptr),
            ListingOutcome::kChanged);
  EXPECT_EQ(g_lines_after_the_cut, std::vector<std::string>{"FIRST.dll"});
  ExpectNothingHeld(g_path_to_cut);
}

// A name whose copy cannot be made (memory runs out, as it can on a 32-bit
// host) ends the listing as a lost page does: nothing of it is handed on.
// The child's address space is limited to what it has, the file's mapping,
// and half the name.
std::size_t g_lines_handed_on = 0;
bool CountLine(void*, std::string_view) {
  ++g_lines_handed_on;
  return true;
}

std::size_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * PageSize();
}

// In a death test's child: lists `path` with `room` bytes of address space
// to spare, and exits with 0 for a complete listing, 1 for one that ended
// with nothing handed on, 2 for one that ended after handing on a line.
void ListWithRoomFor(const std::string& path, std::size_t room) {
  const auto limit = static_cast<rlim_t>(AddressSpaceInUse() + room);
  const struct rlimit address_space = {limit, limit};
  setrlimit(RLIMIT_AS, &address_space);
  const bool complete = ListImports(path.c_str(), CountLine, nullptr) == ListingOutcome::kComplete;
  _exit(complete ? 0 : g_lines_handed_on == 0 ? 1 : 2);
}

#if defined(__SANITIZE_ADDRESS__)
#define KELVARIN_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARIN_TEST_UNDER_ASAN 1
#endif
#endif

TEST(HostFileDeathTest, ANameThatCannotBeCopiedEndsTheListingWithNothingOfIt) {
#ifdef KELVARIN_TEST_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer needs more address space than any limit here leaves";
#endif
  if (const char* emulator = Emulator()) {
    GTEST_SKIP() << "a limit on the address space would bind " << emulator << ", not the test";
  }
  constexpr std::uint32_t kNames = 0x1000;
  const std::string name = std::string(std::size_t{48} << 20, 'N') + ".dll";
  Bytes bytes = ImageImporting({"placeholder"});
  PutHeaders(bytes, {.import_rva = kIdataRva,
                     .sections = {{kIdataRva, kNames + 0x4000000, kIdataFileOffset}}});
  Put32(bytes, kIdataFileOffset + 0x0C, kNames + kIdataDelta);
  PutText(bytes, kNames, name);
  const std::string path = WriteFile(bytes).string();
  // Room for the mapping, and for half the name.
  EXPECT_EXIT(ListWithRoomFor(path, bytes.size() + name.size() / 2), testing::ExitedWithCode(1),
              "");
}

// Where the fake /proc's /proc/self/fd/N, for the descriptor that the pin
// takes, leads.
enum class PinLink { kNone, kFifo, kOtherFile, kSameInodeElsewhere };

// In a death test's child: the pinned way through a fake /proc, whose entry
// for the pin leads as `link` says. No entry: the host has no /proc to
// reopen through, and the host's way opens the image the looked-at way.
// Any other: the file reopened is not the one pinned, and nothing opens,
// nor is waited on. Exits with 0 where that holds.
void OpenThroughAFakeProc(const std::filesystem::path& dir, PinLink link) {
  alarm(10);  // a wait on the FIFO ends the child by SIGALRM
  HideProc();
  std::filesystem::path image = dir / "image.exe";
  std::filesystem::path target = dir / "fifo";
  if (link == PinLink::kOtherFile) target = dir / "other.exe";
  if (link == PinLink::kSameInodeElsewhere) {
    // The first file of a fresh tmpfs has the same inode number as the
    // first of another: the two differ only in their device.
    for (const char* name : {"a", "b"}) {
      std::filesystem::create_directory(dir / name);
      if (mount("tmpfs", (dir / name).c_str(), "tmpfs", 0, nullptr) != 0) _exit(77);
      std::filesystem::copy_file(dir / "image.exe", dir / name / "image.exe");
    }
    image = dir / "a" / "image.exe";
    target = dir / "b" / "image.exe";
    struct stat one {};
    struct stat other {};
    if (stat(image.c_str(), &one) != 0 || stat(target.c_str(), &other) != 0 ||
        one.st_ino != other.st_ino) {
      _exit(78);
    }
  }
  // The descriptor that the pinning takes: the lowest free one.
  const int next = open("/dev/null", O_RDONLY);
  close(next);
  if (link != PinLink::kNone) {
    std::filesystem::create_directories("/proc/self/fd");
    std::filesystem::create_symlink(target, "/proc/self/fd/" + std::to_string(next));
    _exit(OpenPinnedRegularFile(image.c_str()) == -1 ? 0 : 1);
  }
  if (OpenPinnedRegularFile(image.c_str()) != kNoPinning) _exit(1);
  const int fd = OpenRegularFile(image.c_str());
  char magic[2] = {};
  _exit(fd >= 0 && read(fd, magic, sizeof magic) == 2 && magic[0] == 'M' ? 0 : 2);
}

// A /proc that is not the kernel's (a file system mounted over it, in a
// mount namespace of this test's): where it has no entry for the pin, the
// host opens the file the looked-at way; where its entry leads elsewhere
// (to a FIFO with no writer, another file, a file of the same inode number
// on another file system), the pinned way neither waits on it nor takes it
// for the file. Needs the right to make a mount namespace (root, here).
TEST(HostFileDeathTest, AProcThatIsNotTheKernelsOpensNothingElse) {
  if (const char* emulator = Emulator()) {
    GTEST_SKIP() << "mount namespaces of " << emulator << "'s own guests are not tried";
  }
  if (!CanMakeAMountNamespace()) GTEST_SKIP() << "no right to make a mount namespace here";
  const struct {
    const char* what;
    PinLink link;
  } cases[] = {
      {"no entry for the pin", PinLink::kNone},
      {"an entry that leads to a FIFO", PinLink::kFifo},
      {"an entry that leads to another file", PinLink::kOtherFile},
      {"an entry that leads to a file of the same inode number elsewhere",
       PinLink::kSameInodeElsewhere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path dir = WriteFile(ImageImporting({"A.dll"})).parent_path();
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::copy_file(dir / "image.exe", dir / "other.exe");
    EXPECT_EXIT(OpenThroughAFakeProc(dir, c.link), testing::ExitedWithCode(0), "");
  }
}

// In a death test's child, with /proc hidden, so that the host opens the
// looked-at way: opens `name` over and over while another thread swaps it
// with a FIFO that has no writer, as fast as renameat2 goes. Each open
// gives the image, or nothing; none waits on the FIFO (the alarm would end
// the child). Both must be seen, or the swap never raced the open. Exits
// with 0 where all that holds.
void OpenWhileSwappedWithAFifo(const std::filesystem::path& name,
                               const std::filesystem::path& fifo) {
  alarm(20);
  HideProc();
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    while (!done &&
           renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE) == 0) {
    }
  });
  int opened = 0;
  int refused = 0;
  bool other = false;
  for (int i = 0; i < 20000; ++i) {
    const int fd = OpenRegularFile(name.c_str());
    if (fd < 0) {
      ++refused;
      continue;
    }
    ++opened;
    char magic[2] = {};
    other = other || read(fd, magic, sizeof magic) != 2 || magic[0] != 'M' || magic[1] != 'Z';
    close(fd);
  }
  done = true;
  swapper.join();
  _exit(other ? 1 : opened == 0 || refused == 0 ? 2 : 0);
}

// The looked-at way's window: a name swapped for a FIFO between the look
// and the open is opened, but never waited on, and refused. The race can be
// lost by chance in any one open; across 20,000 of them, an open that waits
// on the FIFO is all but certain to be met where the open could wait.
TEST(HostFileDeathTest, ANameSwappedWithAFifoIsNeverWaitedOnTheLookedAtWay) {
  if (const char* emulator = Emulator()) {
    GTEST_SKIP() << "mount namespaces of " << emulator << "'s own guests are not tried";
  }
  if (!CanMakeAMountNamespace()) GTEST_SKIP() << "no right to make a mount namespace here";
  const std::filesystem::path dir = WriteFile(ImageImporting({"A.dll"})).parent_path();
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EXIT(OpenWhileSwappedWithAFifo(dir / "image.exe", dir / "fifo"),
              testing::ExitedWithCode(0), "");
}

// Another process may truncate the file while it is mapped. Pages past the
// new end can no longer be read: a read there fails like one outside the
// file, and so does every later read, even of a page that is still there.
// A walk then hands on no name: the file is no longer the one opened. The
// edges of what the handler mends: the view's very first byte, a read that
// meets two lost pages, a lost page met away from its start, a text well
// past the new end.
TEST(HostFileTest, EveryReadOfALostPageFailsAndTheProcessLives) {
  SKIP_WHERE_LOST_PAGES_GO_UNSEEN();
  const std::size_t page = PageSize();
  const auto at = [&](std::size_t pages, std::size_t bytes) {
    return static_cast<std::uint32_t>(pages * page + bytes);
  };
  const struct {
    const char* what;
    std::size_t pages_kept;
    std::uint32_t offset;
    bool text;  // else a 32-bit field
  } cases[] = {
      // A text is read from its first byte on, so the fault is at the view's
      // very start; a field may be read from its last byte down.
      {"truncated to nothing, a text at the first byte", 0, 0, true},
      {"truncated to nothing, a field at the first byte", 0, 0, false},
      {"a field across two lost pages", 1, at(2, 0) - 2, false},
      {"a lost page met inside it", 1, at(2, 0x3C), false},
      {"a text from inside a lost page", 1, at(2, 0x3C), true},
      {"a text three pages past the new end", 1, at(3, 0), true},
  };
  Bytes bytes = ImageImporting({"A.dll"});
  bytes.resize(4 * page);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = WriteFile(bytes);
    HostFile* image = OpenHostFile(path.c_str());
    ASSERT_NE(image, nullptr);
    const ImageView view = HostFileView(*image);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.pages_kept * page)), 0);
    if (c.pages_kept > 0) {
      EXPECT_EQ(ReadU32(view, 0x3C), 0x80u) << "the first page is still there";
    }
    if (c.text) {
      EXPECT_THROW(TextAt(view, c.offset), ListingFailure);
    } else {
      EXPECT_THROW(ReadU32(view, c.offset), ListingFailure);
    }
    EXPECT_THROW(ReadU32(view, 0x3C), ListingFailure) << "a lost page poisons the view";
    EXPECT_EQ(WalkListing(view), (Listing{{}, false}));
    CloseHostFile(*image);
    ExpectNothingHeld(path);
    if (c.pages_kept > 0) ExpectTheNextViewStartsAfresh(path);
  }
}

// Set before the faulting read, read by the handlers: volatile, so that the
// compiler moves neither across the read.
void* volatile g_foreign_page = nullptr;
volatile std::sig_atomic_t g_foreign_faults = 0;

// Maps a file of two pages by itself, outside any view, truncates it, and
// touches its second page: a SIGBUS that is not the guard's. Returns if a
// handler mends the page.
void RaiseAForeignBusError() {
  const std::size_t page = PageSize();
  const std::string path = WriteFile(Bytes(2 * page, 1), "other.bin");
  const int fd = open(path.c_str(), O_RDONLY);
  void* data = mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (data == MAP_FAILED || truncate(path.c_str(), 0) != 0) _exit(3);
  g_foreign_page = static_cast<char*>(data) + page;
  (void)*static_cast<const volatile char*>(g_foreign_page);
  munmap(data, 2 * page);
}

void ExitWith42(int) {
  _exit(42);
}

// SIGBUS as a caller of the host leaves it: its action, and whether it is
// blocked; set for a scope, and put back after it.
enum class Caller { kDefault, kIgnored, kBlocked, kHandler };
const char* Name(Caller caller) {
  switch (caller) {
    case Caller::kDefault:
      return "SIGBUS at its default action";
    case Caller::kIgnored:
      return "SIGBUS ignored";
    case Caller::kBlocked:
      return "SIGBUS blocked";
    case Caller::kHandler:
      return "SIGBUS to a handler";
  }
  return "";
}

sigset_t OnlySigbus() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGBUS);
  return set;
}

bool SigbusBlocked() {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGBUS) == 1;
}

struct ScopedSigbus {
  // `action` is the caller's own, for Caller::kHandler.
  explicit ScopedSigbus(Caller caller, struct sigaction action = {}) {
    if (caller != Caller::kHandler) {
      action = {};
      action.sa_handler = caller == Caller::kIgnored ? SIG_IGN : SIG_DFL;
      sigemptyset(&action.sa_mask);
    }
    sigaction(SIGBUS, &action, &before);
    const sigset_t bus = OnlySigbus();
    pthread_sigmask(caller == Caller::kBlocked ? SIG_BLOCK : SIG_UNBLOCK, &bus, &mask_before);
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

// In a death test's child: opens a view of `path` with SIGBUS as `caller`
// leaves it and no core file (an emulator may take long to write one), then
// has `raise` raise a SIGBUS that is not the view's, which must end the
// child. An alarm ends a child that would otherwise never end.
template <typename Raise>
void OpenAViewThenRaise(const std::string& path, Caller caller, Raise raise) {
  const struct rlimit no_core {};
  setrlimit(RLIMIT_CORE, &no_core);
  const ScopedSigbus left(caller);
  alarm(10);
  HostFile* image = OpenHostFile(path.c_str());
  if (!image) _exit(3);
  raise(*image);
  _exit(0);
}

// SIGBUS sent by a process rather than raised by a fault: what it carries
// in place of an address is the sender's, even where that names a byte of
// the view, and no view of ours caused it.
struct SentSignal {
  const char* what;
  void (*send)(const void* view);
};
const SentSignal kSentSignals[] = {
    {"kill", [](const void*) { kill(getpid(), SIGBUS); }},
    {"sigqueue", [](const void*) { sigqueue(getpid(), SIGBUS, sigval{}); }},
    {"queued with the view's address in it",
     [](const void* view) {
       siginfo_t info{};
       info.si_signo = SIGBUS;
       info.si_code = SI_QUEUE;
       info.si_addr = const_cast<void*>(view);
       syscall(SYS_rt_sigqueueinfo, getpid(), SIGBUS, &info);
     }},
};

// While a view is open, a SIGBUS that is not the view's ends the process as
// it would without the guard: a fault elsewhere whatever the caller left
// SIGBUS at, since a fault cannot be ignored or blocked (retried, the access
// would fault again for ever); a sent one where its action is the default.
TEST(HostFileDeathTest, ASigbusThatIsNotTheViewsEndsTheProcessAsWithoutTheGuard) {
  const std::string path = WriteFile(ImageImporting({"A.dll"})).string();
  struct Raiser {
    std::string what;
    std::function<void(const HostFile&)> raise;
    bool a_fault;
  };
  std::vector<Raiser> raisers = {
      {"a fault elsewhere", [](const HostFile&) { RaiseAForeignBusError(); }, true}};
  for (const SentSignal& sent : kSentSignals) {
    raisers.push_back({sent.what,
                       [&sent](const HostFile& image) { sent.send(HostFileView(image).data); },
                       false});
  }
  for (const Raiser& raiser : raisers) {
    for (const Caller caller : {Caller::kDefault, Caller::kIgnored, Caller::kBlocked}) {
      if (!raiser.a_fault && caller != Caller::kDefault) continue;  // kept alive, further down
      SCOPED_TRACE(raiser.what + ", " + Name(caller));
      // Where the emulator mishandles a lost page's fault, the child spins
      // instead of dying.
      if (const char* why = WhyLostPagesGoUnseen(); why != nullptr && raiser.a_fault) {
        std::cout << "skipped: " << raiser.what << ", " << Name(caller) << ": " << why << "\n";
        continue;
      }
      EXPECT_EXIT(OpenAViewThenRaise(path, caller, raiser.raise), testing::KilledBySignal(SIGBUS),
                  "");
    }
  }
}

// The size of this machine's default huge pages; 0 where it has none.
std::size_t HugePageSize() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string word; meminfo >> word;) {
    std::size_t kib = 0;
    if (word == "Hugepagesize:" && meminfo >> kib) return kib << 10;
  }
  return 0;
}

// In a child of its own, in a mount namespace: mounts a hugetlbfs on a
// scratch folder and puts `bytes` in a file there, grown to two huge pages
// (hugetlbfs takes no write(2): the bytes go in through a mapping). Exits
// the child with 77 where that cannot be done; else returns the path.
std::string PutOnHugetlbfs(Bytes bytes, std::size_t huge_page) {
  const std::filesystem::path dir = ScratchDir();
  EnterAMountNamespace();
  if (mount("none", dir.c_str(), "hugetlbfs", 0, nullptr) != 0) _exit(77);
  std::string path = dir / "image.exe";
  bytes.resize(2 * huge_page);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  void* data = MAP_FAILED;
  if (fd >= 0 && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0) {
    data = mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (data == MAP_FAILED) _exit(77);
  std::memcpy(data, bytes.data(), bytes.size());
  munmap(data, bytes.size());
  close(fd);
  return path;
}

// In a death test's child: a view of an image on hugetlbfs, cut to its
// first huge page; a read of the second must fail as for any lost page, and
// the child live, with SIGBUS as `caller` leaves it.
void CutAViewOnHugetlbfs(std::size_t huge_page, Caller caller) {
  alarm(10);
  const struct rlimit no_core {};
  setrlimit(RLIMIT_CORE, &no_core);
  const std::string path = PutOnHugetlbfs(ImageImporting({"A.dll"}), huge_page);
  const ScopedSigbus left(caller);
  HostFile* image = OpenHostFile(path.c_str());
  if (image == nullptr || truncate(path.c_str(), static_cast<off_t>(huge_page)) != 0) _exit(3);
  const auto second = static_cast<std::uint32_t>(huge_page + 0x3C);
  bool failed = false;
  try {
    ReadU32(HostFileView(*image), second);
  } catch (const ListingFailure&) {
    failed = true;
  }
  const bool walk_ended = WalkListing(HostFileView(*image)) == Listing{{}, false};
  CloseHostFile(*image);
  if (!failed || !walk_ended) _exit(4);
  // The next view, of a file in the system's pages, takes the record that
  // the last one left: a page of it lost is replaced by one of those pages
  // alone, not by a huge page that would take its neighbours with it.
  const std::size_t page = PageSize();
  Bytes bytes = ImageImporting({"A.dll"});
  bytes.resize(4 * page);
  const std::string small = WriteFile(bytes).string();
  image = OpenHostFile(small.c_str());
  if (image == nullptr || truncate(small.c_str(), static_cast<off_t>(page)) != 0) _exit(5);
  failed = false;
  try {
    ReadU32(HostFileView(*image), static_cast<std::uint32_t>(2 * page));
  } catch (const ListingFailure&) {
    failed = true;
  }
  std::size_t mapped_pages = 0;
  std::ifstream maps("/proc/self/maps");
  const auto start = reinterpret_cast<std::uintptr_t>(HostFileView(*image).data);
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
    char dash = 0;
    std::istringstream(line) >> std::hex >> from >> dash >> to;
    if (from <= start + 2 * page && start + 2 * page < to) mapped_pages = (to - from) / page;
  }
  CloseHostFile(*image);
  _exit(failed && mapped_pages == 1 ? 0 : 6);
}

// Reserves `pages` more huge pages for the scope (a pool of the whole
// machine, empty by default), and gives back as many as it took.
struct ScopedHugePages {
  explicit ScopedHugePages(std::size_t pages) {
    std::ifstream in(kPool);
    if (!(in >> before)) return;
    std::ofstream(kPool) << before + pages;
    std::ifstream(kPool) >> reserved;
  }
  ~ScopedHugePages() {
    std::size_t now = 0;
    if (reserved > before && std::ifstream(kPool) >> now && now == reserved) {
      std::ofstream(kPool) << before;
    }
  }
  ScopedHugePages(const ScopedHugePages&) = delete;
  ScopedHugePages& operator=(const ScopedHugePages&) = delete;
  static constexpr const char* kPool = "/proc/sys/vm/nr_hugepages";
  std::size_t before = 0;
  std::size_t reserved = 0;
};

// A file of hugetlbfs is mapped in huge pages, which cannot be replaced in
// part: the lost one must still be replaced, whatever the caller left SIGBUS
// at, and never end the process. Needs root, for the mount namespace, the
// mount and the pool of huge pages.
TEST(HostFileDeathTest, ACutFileOfHugetlbfsFailsItsReadsAndTheProcessLives) {
  if (const char* emulator = Emulator()) {
    GTEST_SKIP() << "mount namespaces of " << emulator << "'s own guests are not tried";
  }
  const std::size_t huge_page = HugePageSize();
  if (huge_page == 0) GTEST_SKIP() << "this machine has no huge pages";
  const ScopedHugePages pool(2);
  // Probed first, in a child of its own, so that the skip is said here.
  const pid_t probe = fork();
  if (probe == 0) {
    PutOnHugetlbfs(Bytes(1, 0), huge_page);
    _exit(0);
  }
  int status = 0;
  waitpid(probe, &status, 0);
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "no hugetlbfs could be mounted here with two huge pages for its file (it "
                    "needs root, and a kernel with huge pages)";
  }
  for (const Caller caller : {Caller::kDefault, Caller::kIgnored, Caller::kBlocked}) {
    SCOPED_TRACE(Name(caller));
    EXPECT_EXIT(CutAViewOnHugetlbfs(huge_page, caller), testing::ExitedWithCode(0), "");
  }
}

volatile std::sig_atomic_t g_sent_signals = 0;
void CountSentSignal(int) {
  g_sent_signals = g_sent_signals + 1;
}

// A SIGBUS that the caller blocked, and that waits from before the open (a
// blocked signal waits across exec), does nothing when the view unblocks
// it: without the handler it would never have come.
TEST(HostFileDeathTest, ASigbusWaitingFromBeforeTheOpenDoesNothing) {
  const std::string path = WriteFile(ImageImporting({"A.dll"})).string();
  EXPECT_EXIT(
      {
        const ScopedSigbus left(Caller::kBlocked);
        kill(getpid(), SIGBUS);
        HostFile* image = OpenHostFile(path.c_str());
        if (!image) _exit(3);
        CloseHostFile(*image);
        _exit(SigbusBlocked() ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

// ... reaches the handler that was there before; where it was ignored, or
// blocked (it would then have waited, unseen, to the end), it does nothing.
// Either way the view stays guarded, and SIGBUS is blocked again once the
// last view is closed where it was blocked before.
TEST(HostFileTest, ASentSigbusGoesWhereItWentBeforeAndTheViewStaysGuarded) {
  SKIP_WHERE_LOST_PAGES_GO_UNSEEN();
  for (const Caller caller : {Caller::kHandler, Caller::kIgnored, Caller::kBlocked}) {
    for (const SentSignal& sent : kSentSignals) {
      SCOPED_TRACE(testing::Message() << sent.what << ", " << Name(caller));
      struct sigaction counting {};
      counting.sa_handler = CountSentSignal;
      sigemptyset(&counting.sa_mask);
      const ScopedSigbus left(caller, counting);
      const int expected = caller == Caller::kHandler ? 1 : 0;
      g_sent_signals = 0;
      const std::string path = WriteFile(ImageImporting({"A.dll"})).string();
      HostFile* image = OpenHostFile(path.c_str());
      ASSERT_NE(image, nullptr);
      sent.send(HostFileView(*image).data);
      EXPECT_EQ(HostFileView(*image).host->page_lost, 0)
          << "a sent signal was taken for a lost page";
      EXPECT_EQ(g_sent_signals, expected);
      struct sigaction now {};
      sigaction(SIGBUS, nullptr, &now);
      ASSERT_NE(now.sa_flags & SA_SIGINFO, 0) << "the guard's handler is gone";
      LoseTheViewAndRead(*image, path);
      EXPECT_EQ(g_sent_signals, expected) << "the view's own fault went elsewhere";
      CloseHostFile(*image);
      EXPECT_EQ(SigbusBlocked(), caller == Caller::kBlocked);
    }
  }
}

// Handlers that the program had before the view opened, which mend the
// foreign page as the guard mends its own.
void MendPage(void* address) {
  g_foreign_faults = g_foreign_faults + 1;
  const auto offset = reinterpret_cast<std::uintptr_t>(address) & (PageSize() - 1);
  if (mmap(static_cast<char*>(address) - offset, PageSize(), PROT_READ,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
    _exit(4);
  }
}
void MendingHandler(int) {
  MendPage(g_foreign_page);
}
void MendingInfoHandler(int, siginfo_t* info, void*) {
  MendPage(info->si_addr);
}

// ... or to the handler that was there before; and the view stays guarded.
TEST(HostFileTest, ASigbusThatIsNotTheViewsGoesToTheHandlerBefore) {
  SKIP_WHERE_LOST_PAGES_GO_UNSEEN();
  for (const bool with_info : {false, true}) {
    SCOPED_TRACE(with_info ? "a handler with siginfo" : "a plain handler");
    struct sigaction mine {};
    if (with_info) {
      mine.sa_sigaction = MendingInfoHandler;
      mine.sa_flags = SA_SIGINFO;
    } else {
      mine.sa_handler = MendingHandler;
    }
    sigemptyset(&mine.sa_mask);
    const ScopedSigbus left(Caller::kHandler, mine);
    g_foreign_faults = 0;
    const std::string path = WriteFile(ImageImporting({"A.dll"})).string();
    HostFile* image = OpenHostFile(path.c_str());
    ASSERT_NE(image, nullptr);
    RaiseAForeignBusError();
    EXPECT_EQ(g_foreign_faults, 1);
    LoseTheViewAndRead(*image, path);
    EXPECT_EQ(g_foreign_faults, 1) << "the view's own fault went elsewhere";
    CloseHostFile(*image);
  }
}

void (*CurrentBusHandler())(int) {
  struct sigaction current {};
  sigaction(SIGBUS, nullptr, &current);
  return current.sa_handler;
}

// The guard's handler is in place while the view is open, a second open
// meanwhile leaves it there, and the one that was there before is back once
// the view is closed.
TEST(HostFileTest, ThePreviousSigbusHandlerIsBackOnceTheViewCloses) {
  struct sigaction mine {};
  mine.sa_handler = ExitWith42;
  sigemptyset(&mine.sa_mask);
  const ScopedSigbus left(Caller::kHandler, mine);
  const std::string path = WriteFile(ImageImporting({"A.dll"})).string();
  HostFile* file = OpenHostFile(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_NE(CurrentBusHandler(), ExitWith42);
  EXPECT_EQ(OpenHostFile(path.c_str()), nullptr);
  EXPECT_NE(CurrentBusHandler(), ExitWith42) << "the view is still open";
  CloseHostFile(*file);
  EXPECT_EQ(CurrentBusHandler(), ExitWith42);
}

// What a caller's handler saw of its call: how often it ran, whether SIGBUS
// and SIGUSR1 were blocked while it ran, and the disposition afterwards.
struct HandlerCall {
  int calls = 0;
  bool sigbus_blocked = false;
  bool sigusr1_blocked = false;
  bool default_after = false;
  bool operator==(const HandlerCall&) const = default;
};
void PrintTo(const HandlerCall& call, std::ostream* out) {
  *out << call.calls << " call(s), SIGBUS " << (call.sigbus_blocked ? "blocked" : "open")
       << ", SIGUSR1 " << (call.sigusr1_blocked ? "blocked" : "open")
       << (call.default_after ? ", then the default action" : ", then the handler still");
}

volatile std::sig_atomic_t g_sigbus_blocked_inside = 0;
volatile std::sig_atomic_t g_sigusr1_blocked_inside = 0;
void NoteTheMask() {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  g_sigbus_blocked_inside = sigismember(&now, SIGBUS);
  g_sigusr1_blocked_inside = sigismember(&now, SIGUSR1);
}
void NotingHandler(int) {
  NoteTheMask();
  MendPage(g_foreign_page);
}
void NotingInfoHandler(int, siginfo_t* info, void*) {
  NoteTheMask();
  MendPage(info->si_addr);
}

// A foreign fault handed to `handler`, with a view open or without one.
HandlerCall CallThrough(const struct sigaction& handler, bool view_open) {
  const ScopedSigbus left(Caller::kHandler, handler);
  g_foreign_faults = 0;
  HostFile* image = nullptr;
  if (view_open) image = OpenHostFile(WriteFile(ImageImporting({"A.dll"})).string().c_str());
  EXPECT_EQ(image != nullptr, view_open);
  RaiseAForeignBusError();
  if (image) CloseHostFile(*image);
  struct sigaction after {};
  sigaction(SIGBUS, nullptr, &after);
  return {g_foreign_faults, g_sigbus_blocked_inside != 0, g_sigusr1_blocked_inside != 0,
          after.sa_handler == SIG_DFL};
}

// A caller's handler gets a SIGBUS that no view holds as the kernel would
// have given it with no view open: with its own mask, SIGBUS blocked unless
// it asked for SA_NODEFER, and once only under SA_RESETHAND, the default
// action coming back. That is checked against the kernel itself, a call
// with no view open, where the kernel delivers the signal: an emulator's
// user mode delivers it by rules of its own (qemu-riscv64 leaves a
// handler's sa_mask open), so there the rules alone are the measure.
TEST(HostFileTest, ACallersHandlerIsCalledAsTheKernelWouldCallIt) {
  SKIP_WHERE_LOST_PAGES_GO_UNSEEN();
  constexpr int kResetHand = static_cast<int>(SA_RESETHAND);
  const struct {
    const char* what;
    int flags;
    bool masks_sigusr1;
  } handlers[] = {
      {"plain", 0, false},
      {"with siginfo", SA_SIGINFO, false},
      {"with SIGUSR1 in its mask", 0, true},
      {"with siginfo and SIGUSR1 in its mask", SA_SIGINFO, true},
      {"under SA_NODEFER", SA_NODEFER, false},
      {"under SA_RESETHAND", kResetHand, false},
      {"with siginfo under SA_RESETHAND", SA_SIGINFO | kResetHand, true},
  };
  for (const auto& h : handlers) {
    SCOPED_TRACE(h.what);
    struct sigaction handler {};
    if ((h.flags & SA_SIGINFO) != 0) {
      handler.sa_sigaction = NotingInfoHandler;
    } else {
      handler.sa_handler = NotingHandler;
    }
    handler.sa_flags = h.flags;
    sigemptyset(&handler.sa_mask);
    if (h.masks_sigusr1) sigaddset(&handler.sa_mask, SIGUSR1);
    const HandlerCall expected = {1, (h.flags & SA_NODEFER) == 0, h.masks_sigusr1,
                                  (h.flags & kResetHand) != 0};
    if (Emulator() == nullptr) {
      EXPECT_EQ(CallThrough(handler, false), expected) << "the kernel's";
    }
    EXPECT_EQ(CallThrough(handler, true), expected);
  }
}

}  // namespace
