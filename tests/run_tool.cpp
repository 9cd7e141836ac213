/*
 * Starts a child process from a command line built out of environment variables and the caller's
 * arguments, waits for it, and reads back what it wrote. Captured output goes through files in a
 * fresh scratch folder, so the child cannot stall on a full pipe while the parent waits. The same
 * numbered folders, under one root per process, also take the files that tests write as input.
 */
#include "tests/run_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args, const std::string& stdout_path) {
  std::vector<std::string> words;
  std::istringstream emulator(Env("KELVARIN_EMULATOR"));
  for (std::string word; emulator >> word;) words.push_back(word);
  const std::string tool = Env("KELVARIN_TOOL");
  EXPECT_FALSE(tool.empty()) << "KELVARIN_TOOL names no tool";
  words.push_back(tool);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `words`, so `words` must not grow or change from here
  // until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const std::filesystem::path dir = ScratchDir();
  const std::string out_path = stdout_path.empty() ? (dir / "stdout").string() : stdout_path;
  const std::string err_path = dir / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ToolRun run;
  // posix_spawnp returns its error number. After a failure there is no child to wait for, and the
  // run keeps its exit status of -1.
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit with 3 gives exit_status 3 and signal 0; a death by signal 11 leaves exit_status at -1
  // and sets signal to 11.
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  if (stdout_path.empty()) run.out = Slurp(out_path);
  run.err = Slurp(err_path);
  return run;
}

bool ToolIsWindows() {
  return Env("KELVARIN_EOL") == "crlf";
}

std::string Lines(const std::vector<std::string>& lines) {
  const bool crlf = ToolIsWindows();
  std::string text;
  for (const std::string& line : lines) {
    for (char c : line + '\n') {
      // With crlf set, the line "a\nb" comes out as "a\r\nb\r\n".
      if (c == '\n' && crlf) text += '\r';
      text += c;
    }
  }
  return text;
}

std::filesystem::path ScratchDir() {
  static const std::filesystem::path root = [] {
    // mkdtemp replaces the six X's in place, so `pattern` holds the folder's real name only after
    // the call.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelvarin-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(root); });
    return std::filesystem::path(pattern);
  }();
  // The count keeps folders apart within one process, as the root's unique name does between
  // processes.
  static int count = 0;
  std::filesystem::path dir = root / std::to_string(++count);
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path WriteFile(const Bytes& bytes, std::string_view name) {
  const std::filesystem::path path = ScratchDir() / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}
