// Runs the built kelvarin as a user would, and makes files for it to read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/pe_builder.h"

struct ToolRun {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when the tool did not exit of its own accord
  int signal = 0;        // the signal that ended it, if one did
};

// Runs the tool named by KELVARIN_TOOL, under KELVARIN_EMULATOR if that is
// set (a command and its words, blank-separated), with these arguments, with
// standard input empty and both output streams captured. With `stdout_path`,
// standard output goes to that file instead (and `out` is left empty).
ToolRun RunTool(const std::vector<std::string>& args, const std::string& stdout_path = "");

// The lines as the tool writes them: each ended by a line feed, and every
// line feed, a name's own too, written as "\r\n" when KELVARIN_EOL is "crlf"
// (a Windows text stream).
std::string Lines(const std::vector<std::string>& lines);

// True when the tool under test is a Windows build.
bool ToolIsWindows();

// A fresh folder for one test, removed at the end of the run.
std::filesystem::path ScratchDir();

// Writes `bytes` to `name` in a fresh scratch folder and returns its path.
std::filesystem::path WriteFile(const Bytes& bytes, std::string_view name = "image.exe");
