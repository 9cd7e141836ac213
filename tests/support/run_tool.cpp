#include "tests/support/run_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace {

std::vector<std::string> ToolCommand() {
  const char* value = std::getenv("KELVARIN_TOOL");
  std::istringstream text(value == nullptr ? "" : value);
  std::vector<std::string> words;
  for (std::string word; text >> word;) words.push_back(word);
  return words;
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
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

// Starts `command` under the words of KELVARIN_TOOL before the tool's, with
// standard output and error sent to these files (standard output to
// `options.stdout_fd` if it has one), and the signals, the limit and the
// folder that `options` say. Returns the process id, or -1 when it cannot
// start. Everything the child does between fork and exec is prepared here,
// so that it only makes system calls: the test may have threads.
pid_t Start(const std::vector<std::string>& command, const ToolOptions& options,
            const std::string& out_path, const std::string& err_path) {
  // The signals are left by env(1), a program of this machine's own: an
  // emulator that runs this test, and its exec, would not pass on a SIGBUS
  // that the test ignored or blocked, since it keeps SIGBUS for itself.
  std::vector<std::string> words;
  if (!options.ignored.empty() || !options.blocked.empty()) words.emplace_back("env");
  for (const int signal : options.ignored)
    words.push_back(std::string("--ignore-signal=") + sigabbrev_np(signal));
  for (const int signal : options.blocked)
    words.push_back(std::string("--block-signal=") + sigabbrev_np(signal));
  std::vector<std::string> runner = ToolCommand();
  if (!runner.empty()) runner.pop_back();
  words.insert(words.end(), runner.begin(), runner.end());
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

// The tool's path, then `args`: what Start runs under the words before it.
std::vector<std::string> ToolWith(const std::vector<std::string>& args) {
  const std::vector<std::string> tool = ToolCommand();
  EXPECT_FALSE(tool.empty()) << "KELVARIN_TOOL names no tool";
  std::vector<std::string> command = {tool.empty() ? "" : tool.back()};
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
  if (options.stdout_path.empty()) run.out = Slurp(out_path);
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
  run.err = Slurp(started.err_path);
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
  const std::vector<std::string> tool = ToolCommand();
  return !tool.empty() && tool.back().ends_with(".exe");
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

namespace {

// The tool's own file, and a byte of it (0 past its end).
struct ToolFile {
  std::string bytes;
  unsigned operator[](std::size_t at) const {
    return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0;
  }
  bool IsElf() const {
    return bytes.starts_with(
        "\x7f"
        "ELF");
  }
};

ToolFile ReadToolFile() {
  const std::vector<std::string> tool = ToolCommand();
  return {tool.empty() ? std::string() : Slurp(tool.back())};
}

}  // namespace

bool ToolIs32Bit() {
  const ToolFile file = ReadToolFile();
  if (file.IsElf()) return file[4] == 1;  // ELFCLASS32
  const std::size_t lfanew = file[0x3C] | file[0x3D] << 8 | file[0x3E] << 16 | file[0x3F] << 24;
  return (file[lfanew + 24] | file[lfanew + 25] << 8) == 0x10B;  // PE32, not PE32+
}

bool ToolIs32BitMips() {
  const ToolFile file = ReadToolFile();
  // e_machine, in the file's own byte order (EI_DATA: 1 little, 2 big).
  const unsigned machine = file[5] == 1 ? file[18] | file[19] << 8 : file[18] << 8 | file[19];
  constexpr unsigned kEmMips = 8;
  return file.IsElf() && file[4] == 1 && machine == kEmMips;
}

std::filesystem::path ToolWinePrefix() {
  for (const std::string& word : ToolCommand()) {
    if (word.starts_with("WINEPREFIX=")) return word.substr(sizeof "WINEPREFIX=" - 1);
  }
  return {};
}
