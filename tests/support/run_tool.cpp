#include "tests/support/run_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace {

// What the build says of the tool under test, from the file that
// KELVARIN_TOOL names: a fact a line, its name, a blank, then its value as
// it stands, blanks and all.
struct ToolFacts {
  std::vector<std::string> runner;  // the words that run it, if any
  std::string tool;
  std::string system;
  int bits = 0;
  std::string reads;
};

ToolFacts ReadToolFacts() {
  ToolFacts facts;
  const char* file = std::getenv("KELVARIN_TOOL");
  std::ifstream in(file == nullptr ? "" : file);
  for (std::string line; std::getline(in, line);) {
    const std::size_t blank = line.find(' ');
    const std::string name = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (name == "runner") facts.runner.push_back(value);
    if (name == "tool") facts.tool = value;
    if (name == "system") facts.system = value;
    if (name == "bits") facts.bits = std::atoi(value.c_str());
    if (name == "reads") facts.reads = value;
  }
  return facts;
}

const ToolFacts& Facts() {
  static const ToolFacts facts = ReadToolFacts();
  return facts;
}

// The program that `name` runs: itself where it holds a slash, else the
// first executable of that name on PATH; empty when there is none.
std::string ProgramPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream folders(path == nullptr ? "" : path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Starts `command` under the words that run the tool, with
// standard output and error sent to these files (standard output to
// `options.stdout_fd` if it has one), and the wrapper, the signals, the
// limit and the folder that `options` say. Returns the process id, or -1 when it cannot
// start. Everything the child does between fork and exec is prepared here,
// so that it only makes system calls: the test may have threads.
pid_t Start(const std::vector<std::string>& command, const ToolOptions& options,
            const std::string& out_path, const std::string& err_path) {
  // The signals are left by env(1), a program of this machine's own: an
  // emulator that runs this test, and its exec, would not pass on a SIGBUS
  // that the test ignored or blocked, since it keeps SIGBUS for itself.
  std::vector<std::string> words = options.wrapper;
  if (!options.ignored.empty() || !options.blocked.empty()) words.emplace_back("env");
  for (const int signal : options.ignored)
    words.push_back(std::string("--ignore-signal=") + sigabbrev_np(signal));
  for (const int signal : options.blocked)
    words.push_back(std::string("--block-signal=") + sigabbrev_np(signal));
  words.insert(words.end(), Facts().runner.begin(), Facts().runner.end());
  words.insert(words.end(), command.begin(), command.end());
  const std::string program = ProgramPath(words.empty() ? "" : words[0]);
  if (program.empty()) {
    ADD_FAILURE() << "cannot start " << (words.empty() ? "nothing" : words[0]);
    return -1;
  }
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const rlimit file_size = {static_cast<rlim_t>(options.file_size_limit),
                            static_cast<rlim_t>(options.file_size_limit)};
  const rlimit no_core = {0, 0};
  const std::string cwd = options.cwd.string();

  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int in = options.stdin_closed ? -1 : open("/dev/null", O_RDONLY);
  const int out = options.stdout_fd >= 0
                      ? options.stdout_fd
                      : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (options.stdin_closed) {
    close(0);
  } else if (in < 0 || dup2(in, 0) < 0) {
    _exit(126);
  }
  if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  if (options.file_size_limit != 0) setrlimit(RLIMIT_FSIZE, &file_size);
  // A tool that a signal kills leaves no core file: an emulator may take
  // long to write one.
  setrlimit(RLIMIT_CORE, &no_core);
  execve(program.c_str(), argv.data(), environ);
  _exit(127);
}

// The tool's path, then `args`: what Start runs under the runner's words.
std::vector<std::string> ToolWith(const std::vector<std::string>& args) {
  EXPECT_FALSE(Facts().tool.empty())
      << "KELVARIN_TOOL names no file that names a tool (the build writes one in tests/tools/)";
  std::vector<std::string> command = {Facts().tool};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// Reaps `pid`, killing it if it has not ended within a minute.
int AwaitExit(int pid, bool& hung) {
  int status = 0;
  for (int i = 0; i < 6000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  hung = true;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args, const ToolOptions& options) {
  const std::vector<std::string> command = ToolWith(args);
  const std::filesystem::path dir = ScratchDir();
  const std::string out_path =
      options.stdout_path.empty() ? (dir / "stdout").string() : options.stdout_path;
  const std::string err_path = dir / "stderr";
  ToolOptions files = options;
  files.stdout_fd = -1;
  ToolRun run = FinishTool({Start(command, files, out_path, err_path), err_path});
  if (options.stdout_path.empty()) run.out = FileContent(out_path);
  return run;
}

StartedTool StartTool(const std::vector<std::string>& args, const ToolOptions& options) {
  const std::string err_path = ScratchDir() / "stderr";
  return {Start(ToolWith(args), options, "", err_path), err_path};
}

ToolRun FinishTool(const StartedTool& started) {
  ToolRun run;
  if (started.pid < 0) return run;
  const int status = AwaitExit(started.pid, run.hung);
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.err = FileContent(started.err_path);
  return run;
}

int StartUnderEmulator(const std::vector<std::string>& command) {
  return Start(command, {}, "/dev/null", "/dev/null");
}

void WaitFor(int pid) {
  if (pid <= 0) return;
  bool hung = false;
  AwaitExit(pid, hung);
  if (hung) ADD_FAILURE() << "process " << pid << " did not end within a minute";
}

bool ToolIsWindows() {
  return Facts().system == "Windows";
}

bool ToolIsNode() {
  return Facts().system == "node";
}

std::string Lines(const std::vector<std::string>& lines) {
  const bool crlf = ToolIsWindows();
  std::string text;
  for (const std::string& line : lines) {
    for (char c : line + '\n') {
      if (c == '\n' && crlf) text += '\r';
      text += c;
    }
  }
  return text;
}

bool ToolIs32Bit() {
  return Facts().bits == 32;
}

std::uint64_t ToolReadsUnder() {
  const std::string& reads = Facts().reads;
  if (reads == "any size") return 0;
  unsigned gib = 0;
  char end = 0;
  if (std::sscanf(reads.c_str(), "under %u GiB%c", &gib, &end) == 1 && gib > 0) {
    return std::uint64_t{gib} << 30;
  }
  ADD_FAILURE() << "the build says the tool reads \"" << reads
                << "\", not \"any size\" nor \"under N GiB\"";
  return 0;
}

std::filesystem::path ToolWinePrefix() {
  for (const std::string& word : Facts().runner) {
    if (word.starts_with("WINEPREFIX=")) return word.substr(sizeof "WINEPREFIX=" - 1);
  }
  return {};
}
