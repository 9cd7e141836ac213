// The built tool, run as a user runs it: arguments in, bytes and an exit
// status out, nothing ever on standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/pe_builder.h"
#include "tests/support/real_images.h"
#include "tests/support/run_tool.h"

namespace {

const std::vector<std::string> kUsage = {
    "Kelvarin 1.0  Lists the modules that a Windows image imports directly.",
    "",
    "Usage:",
    "  kelvarin <filename>",
    "",
    "  Will list the required file dependencies.",
};

void ExpectRun(const ToolRun& run, const std::string& out, int exit_status) {
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, exit_status);
}

TEST(CommandLineTest, AnyCountButOneArgumentGivesTheUsageText) {
  const std::string image = WriteFile(ImageImporting({"KERNEL32.dll"}));
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {image, image}, {image, image, image}, {"-h", "--help"}};
  for (const auto& args : argument_lists) {
    SCOPED_TRACE(testing::Message() << args.size() << " arguments");
    ExpectRun(RunTool(args), Lines(kUsage), 2);
  }
}

// One argument is a file name whatever it looks like: a file named like a
// switch lists as any other.
TEST(CommandLineTest, OneArgumentIsAPathWhateverItLooksLike) {
  const std::filesystem::path switch_named = ScratchDir() / "-h";
  std::filesystem::copy_file(WriteFile(ImageImporting({"HELP.dll"})), switch_named);
  ExpectRun(RunTool({switch_named.string()}), Lines({"HELP.dll"}), 0);
}

// Every path that cannot be listed lists nothing, with status 1, and says
// nothing on standard error.
TEST(CommandLineTest, WhatCannotBeOpenedListsNothing) {
  const std::filesystem::path dir = ScratchDir();
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::string path;
    bool posix_only;
  } cases[] = {
      // Arguments that a tool with options would take for switches, or for
      // standard input; no file has these names where the tests run.
      {"a help switch", "-h", false},
      {"a long help switch", "--help", false},
      {"standard input's dash", "-", false},
      {"a DOS help switch", "/?", false},
      {"an empty argument", "", false},
      {"a missing file", (dir / "missing.exe").string(), false},
      {"a folder", dir.string(), false},
      {"a folder, with a slash", dir.string() + "/", false},
      {"a FIFO", fifo, true},
      {"a device of zeros", "/dev/zero", true},
      {"the null device", "/dev/null", true},
      // A regular file whose size is not its content: it opens, and cannot
      // be mapped (where this machine has it).
      {"a file of /sys", "/sys/devices/system/cpu/online", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.posix_only && ToolIsWindows()) {
      std::cout << "skipped: " << c.what << ": FIFOs, /dev and /sys are POSIX's\n";
      continue;
    }
    ExpectRun(RunTool({c.path}), "", 1);
  }
}

struct ImageCase {
  const char* what;
  Bytes image;
  std::vector<std::string> lines;
  int exit_status;
};

Bytes Truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes WithImportRva(Bytes bytes, std::uint32_t rva) {
  PutImportRva(bytes, rva);
  return bytes;
}

TEST(CommandLineTest, ListsTheImportsAndSaysWhetherTheListingEnded) {
  const ImageCase cases[] = {
      {"three modules",
       ImageImporting({"KERNEL32.dll", "USER32.dll", "msvcrt.dll"}),
       {"KERNEL32.dll", "USER32.dll", "msvcrt.dll"},
       0},
      {"a 64-bit image",
       ImageImporting({"KERNEL32.dll", "ntdll.dll"}, kPe32Plus),
       {"KERNEL32.dll", "ntdll.dll"},
       0},
      {"imports nothing", ImageImporting({}), {}, 0},
      {"no import directory", WithImportRva(ImageImporting({"A.dll"}), 0), {}, 0},
      {"no section for the import directory",
       WithImportRva(ImageImporting({"A.dll"}), 0x9000),
       {},
       1},
      // The second name, "B.dll", starts at 0x400 + 3 * 20 + 6 = 0x442: its NUL is cut off.
      {"the file ends inside the second name",
       Truncated(ImageImporting({"A.dll", "B.dll"}), 0x447),
       {"A.dll"},
       1},
      {"shorter than a DOS header", Truncated(ImageImporting({"A.dll"}), 0x3F), {}, 1},
      {"one byte", Bytes{0x4D}, {}, 1},
      {"empty", Bytes{}, {}, 1},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRun(RunTool({WriteFile(c.image).string()}), Lines(c.lines), c.exit_status);
  }
}

// With standard input closed, the image opens on descriptor 0; nothing
// takes that for a descriptor that is not there.
TEST(CommandLineTest, ListsWithStandardInputClosed) {
  const std::string image = WriteFile(ImageImporting({"KERNEL32.dll", "USER32.dll"})).string();
  ExpectRun(RunTool({image}, {.stdin_closed = true}), Lines({"KERNEL32.dll", "USER32.dll"}), 0);
}

TEST(CommandLineTest, AFailedWriteMakesTheStatusOne) {
  if (ToolIsWindows()) GTEST_SKIP() << "/dev/full is POSIX's";
  const std::string image = WriteFile(ImageImporting({"KERNEL32.dll"}));
  EXPECT_EQ(RunTool({image}, {.stdout_path = "/dev/full"}).exit_status, 1);
  EXPECT_EQ(RunTool({}, {.stdout_path = "/dev/full"}).exit_status,
            2);  // the usage text is still the usage
  EXPECT_EQ(RunTool({image}, {.stdout_path = "/dev/null"}).exit_status, 0);
}

// An image in the first pages of a much larger (sparse) file lists as any
// other, as long as the whole file fits the program's address space, as
// the host's row says what it reads; one that does not is a file that
// cannot be mapped: nothing, status 1. Sizes that 32-bit off_t or size_t
// would cut short, and that 32-bit MIPS's 2 GiB would not hold.
TEST(CommandLineTest, LargeFilesListWhereTheAddressSpaceHoldsThem) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const std::string image = WriteFile(ImageImporting({"KERNEL32.dll", "USER32.dll"})).string();
  for (const std::uint64_t size : {2 * kGiB + 4096, 4 * kGiB + 4096}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    if (ToolIsWindows() && ToolIs32Bit() && size < 4 * kGiB) {
      // A 32-bit Windows program has 2 GiB of address space, or 4 GiB when
      // large-address aware, with its own code and heaps in it.
      std::cout << "skipped: a view of 2 GiB does not fit a 32-bit Windows program\n";
      continue;
    }
    std::error_code error;
    std::filesystem::resize_file(image, size, error);
    if (error) GTEST_SKIP() << "no sparse file of " << size << " bytes here: " << error.message();
    // The npm package's memory may grow to 2 GiB (README: "a file of 2 GiB
    // or more cannot be held"), which its build says as a host's row does.
    const std::uint64_t reads_under = ToolReadsUnder();
    const bool fits = reads_under == 0 || size < reads_under;
    ExpectRun(RunTool({image}), fits ? Lines({"KERNEL32.dll", "USER32.dll"}) : "", fits ? 0 : 1);
  }
  std::filesystem::remove(image);
}

// A file of 8 PiB, about 2^53 bytes, where a file system holds one (tmpfs
// does, sparse): more than any host's address space holds as one view, and
// where a size stops being exact as a double (the npm package's host hands
// sizes over so). Nothing is listed, with status 1, on every build.
TEST(CommandLineTest, FilesOfAbout2To53BytesListNothing) {
  const std::filesystem::path shm = "/dev/shm";
  if (ToolIsWindows() || !std::filesystem::is_directory(shm)) {
    GTEST_SKIP() << "no tmpfs at /dev/shm for a sparse file of 8 PiB";
  }
  const std::filesystem::path image = shm / ("kelvarin-huge-" + std::to_string(getpid()) + ".exe");
  std::filesystem::copy_file(WriteFile(ImageImporting({"KERNEL32.dll"})), image);
  constexpr std::uint64_t k2To53 = std::uint64_t{1} << 53;
  for (const std::uint64_t size : {k2To53 - 4096, k2To53, k2To53 + 1, k2To53 + 4096}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    std::error_code error;
    std::filesystem::resize_file(image, size, error);
    if (error) {
      std::filesystem::remove(image);
      GTEST_SKIP() << "/dev/shm holds no sparse file of " << size << " bytes: " << error.message();
    }
    ExpectRun(RunTool({image.string()}), "", 1);
  }
  std::filesystem::remove(image);
}

// Windows shares files by the modes that each opener asks for: the tool
// reads while others read, and keeps out of a file that another process is
// writing.
TEST(WindowsSharingTest, AFileHeldForWritingCannotBeReadOneHeldForReadingCan) {
  if (!ToolIsWindows()) GTEST_SKIP() << "share modes are Windows's";
  std::string why;
  const std::filesystem::path holder =
      BuildFixture("i686-w64-mingw32-gcc", "hold_open.c", "hold_open.exe", "-O2", why);
  if (holder.empty()) GTEST_SKIP() << why;
  const std::string image = WriteFile(ImageImporting({"KERNEL32.dll"})).string();
  for (const std::string mode : {"write", "read"}) {
    SCOPED_TRACE("held for " + mode);
    const std::filesystem::path dir = ScratchDir();
    const int pid = StartUnderEmulator(
        {holder.string(), image, mode, (dir / "ready").string(), (dir / "release").string()});
    for (int i = 0; i < 600 && !std::filesystem::exists(dir / "ready"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "ready")) << "the holder never opened the file";
    const ToolRun run = RunTool({image});
    std::ofstream(dir / "release").put('\n');
    WaitFor(pid);
    if (mode == "write") {
      ExpectRun(run, "", 1);
    } else {
      ExpectRun(run, Lines({"KERNEL32.dll"}), 0);
    }
  }
}

}  // namespace
