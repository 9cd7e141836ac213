/*
 * Gives each test process one randomly named folder under the system's temporary directory, made
 * on first use. Every request then gets a numbered folder inside it, and files are written into
 * such folders. Normal exit removes the whole tree; a child ended by `_exit` leaves it to its
 * parent.
 */
#include "tests/support/scratch.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

const std::filesystem::path& Root() {
  static const std::filesystem::path root = [] {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    std::filesystem::path dir;
    // False means that the folder already exists, so another number is drawn; other errors throw.
    do {
      dir = base / ("kelvarin-test-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(dir));
    return dir;
  }();
  // Registered after `root` is made, so that it runs before `root` is gone.
  static const bool removed_at_exit = std::atexit([] {
                                        std::error_code ignored;
                                        std::filesystem::remove_all(root, ignored);
                                      }) == 0;
  (void)removed_at_exit;
  return root;
}

}  // namespace

std::filesystem::path ScratchDir() {
  // Tests that run the tool from threads of their own take folders too.
  static std::atomic<int> count = 0;
  // The atomic increment gives concurrent callers distinct numbers, from 1 up.
  std::filesystem::path dir = Root() / std::to_string(++count);
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path WriteFile(const Bytes& bytes, std::string_view name) {
  std::filesystem::path path = ScratchDir() / name;
  // The temporary stream closes at the end of this statement, so the bytes are flushed before the
  // path is returned.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string FileContent(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
