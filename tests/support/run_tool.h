// Runs the built kelvarin as a user would, and makes files for it to read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pe_builder.h"
#include "tests/support/scratch.h"

struct ToolRun {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when the tool did not exit of its own accord
  int signal = 0;        // the signal that ended it, if one did
};

// Runs the tool with these arguments, with standard input empty and both
// output streams captured. KELVARIN_TOOL is the command that runs it, its
// words blank-separated and the tool's path last: "wine x/kelvarin.exe", say. With `stdout_path`,
// standard output goes to that file instead (and `out` is left empty); with `cwd`, the tool starts
// in that folder.
// With `stdin_closed`, the tool starts with no standard input at all, so the
// first file it opens gets descriptor 0.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& stdout_path = "",
                const std::filesystem::path& cwd = {}, bool stdin_closed = false);

// The tool started with its standard output on a descriptor of the test's
// (a pipe, say), for a test that acts while the tool runs; FinishTool waits
// for it and gives what RunTool would, but for `out`, which is the test's to
// read.
struct StartedTool {
  int pid = -1;
  std::string err_path;
};
StartedTool StartTool(const std::vector<std::string>& args, int out_fd);
ToolRun FinishTool(const StartedTool& started);

// Starts `command` the way the tool is started (under wine, for a Windows
// build; the words of KELVARIN_TOOL before its last), with all three streams
// on /dev/null, and returns at once with its process id; WaitFor reaps it,
// killing it if it has not ended within a minute.
int StartUnderEmulator(const std::vector<std::string>& command);
void WaitFor(int pid);

// The lines as the tool writes them: each ended by a line feed, and every
// line feed, a name's own too, written as "\r\n" for a Windows build
// (a Windows text stream).
std::string Lines(const std::vector<std::string>& lines);

// True when the tool under test is a Windows build: its path ends in ".exe".
bool ToolIsWindows();

// True when the tool under test is a 32-bit program, as its own file says
// (an ELF's class, a PE image's optional-header magic).
bool ToolIs32Bit();

// True when the tool under test is a 32-bit MIPS program, whose process has
// 2 GiB of address space, not 4.
bool ToolIs32BitMips();

// The wine prefix that KELVARIN_TOOL runs a Windows build in (its
// WINEPREFIX= word); empty when it names none.
std::filesystem::path ToolWinePrefix();
