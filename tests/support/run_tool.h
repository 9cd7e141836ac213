// Runs the built kelvarin as a user would, and makes files for it to read.
#pragma once

#include <csignal>
#include <cstdint>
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
  bool hung = false;     // it had not ended within a minute, and was killed
};

// How the tool is started, as a caller may leave things for it; each field's
// default is a plain run from the test's own folder.
struct ToolOptions {
  // Standard output to this file (and ToolRun::out is then left empty);
  // else it is captured into ToolRun::out.
  std::string stdout_path{};
  // Standard output on this descriptor of the test's (a pipe, say), for a
  // test that acts while the tool runs: StartTool.
  int stdout_fd = -1;
  // The folder the tool starts in.
  std::filesystem::path cwd{};
  // No standard input at all, so that the first file the tool opens gets
  // descriptor 0; else standard input is empty.
  bool stdin_closed = false;
  // Signals the tool starts with blocked, and with ignored: both survive
  // exec, so a caller can leave them so. The rest are as the test has them.
  std::vector<int> blocked{};
  std::vector<int> ignored{};
  // A limit on the size of the files that the tool writes (RLIMIT_FSIZE),
  // in bytes; 0 for none.
  std::uint64_t file_size_limit = 0;
  // Words that run the tool in front of all the others (strace, to put a
  // fault into one of its calls, say).
  std::vector<std::string> wrapper{};
};

// Runs the tool with these arguments, with both output streams captured but
// where `options` say otherwise. KELVARIN_TOOL names the file in which the
// build says what the tool is and what runs it (tests/CMakeLists.txt).
ToolRun RunTool(const std::vector<std::string>& args, const ToolOptions& options = {});

// The tool started with its standard output on `options.stdout_fd`;
// FinishTool waits for it (killing it if it has not ended within a minute)
// and gives what RunTool would, but for `out`, which is the test's to read.
struct StartedTool {
  int pid = -1;
  std::string err_path;
};
StartedTool StartTool(const std::vector<std::string>& args, const ToolOptions& options);
ToolRun FinishTool(const StartedTool& started);

// Starts `command` the way the tool is started (under wine, for a Windows
// build; the runner that KELVARIN_TOOL's file names), with all three streams
// on /dev/null, and returns at once with its process id; WaitFor reaps it,
// killing it if it has not ended within a minute.
int StartUnderEmulator(const std::vector<std::string>& command);
void WaitFor(int pid);

// The lines as the tool writes them: each ended by a line feed, and every
// line feed, a name's own too, written as "\r\n" for a Windows build
// (a Windows text stream).
std::string Lines(const std::vector<std::string>& lines);

// What the build says of the tool under test: a Windows build; a 32-bit
// program; the size of the files it can read, those under which (0: any
// size), as the host's row in tools/linux_hosts.sh says (its "reads").
bool ToolIsWindows();
bool ToolIs32Bit();
std::uint64_t ToolReadsUnder();
// The npm package's program, which node runs: what node cannot do is said
// in the README's list of the package's differences, which its tests cite.
bool ToolIsNode();

// The wine prefix that the runner runs a Windows build in (its WINEPREFIX=
// word); empty when it names none.
std::filesystem::path ToolWinePrefix();
