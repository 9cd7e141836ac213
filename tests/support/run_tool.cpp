#include "tests/support/run_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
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

// Starts `command` under the words of KELVARIN_TOOL before the tool's, with standard input empty
// and standard output and error sent to these files. Returns the process id, or -1 when it cannot
// start.
// With `out_fd` of 0 or more, standard output goes to that descriptor instead.
pid_t Start(const std::vector<std::string>& command, const std::string& out_path,
            const std::string& err_path, const std::filesystem::path& cwd = {},
            bool stdin_closed = false, int out_fd = -1) {
  std::vector<std::string> words = ToolCommand();
  if (!words.empty()) words.pop_back();
  words.insert(words.end(), command.begin(), command.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_closed) {
    posix_spawn_file_actions_addclose(&actions, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return -1;
  }
  return pid;
}

// The tool's path, then `args`: what Start runs under the words before it.
std::vector<std::string> ToolWith(const std::vector<std::string>& args) {
  const std::vector<std::string> tool = ToolCommand();
  EXPECT_FALSE(tool.empty()) << "KELVARIN_TOOL names no tool";
  std::vector<std::string> command = {tool.empty() ? "" : tool.back()};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args, const std::string& stdout_path,
                const std::filesystem::path& cwd, bool stdin_closed) {
  const std::vector<std::string> command = ToolWith(args);
  const std::filesystem::path dir = ScratchDir();
  const std::string out_path = stdout_path.empty() ? (dir / "stdout").string() : stdout_path;
  const std::string err_path = dir / "stderr";
  ToolRun run = FinishTool({Start(command, out_path, err_path, cwd, stdin_closed), err_path});
  if (stdout_path.empty()) run.out = Slurp(out_path);
  return run;
}

StartedTool StartTool(const std::vector<std::string>& args, int out_fd) {
  const std::string err_path = ScratchDir() / "stderr";
  return {Start(ToolWith(args), "", err_path, {}, false, out_fd), err_path};
}

ToolRun FinishTool(const StartedTool& started) {
  ToolRun run;
  if (started.pid < 0) return run;
  int status = 0;
  waitpid(started.pid, &status, 0);
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.err = Slurp(started.err_path);
  return run;
}

int StartUnderEmulator(const std::vector<std::string>& command) {
  return Start(command, "/dev/null", "/dev/null");
}

void WaitFor(int pid) {
  if (pid <= 0) return;
  int status = 0;
  for (int i = 0; i < 600; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "process " << pid << " did not end within a minute";
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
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
