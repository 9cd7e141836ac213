// The POSIX host's ways: a view is lost by cutting its file to nothing, and
// what is held shows in /proc/self.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/emulator.h"
#include "tests/support/host_file_check.h"

void LoseTheViewAndRead(const HostFile& file, const std::string& path) {
  SKIP_WHERE_LOST_PAGES_GO_UNSEEN();
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  EXPECT_THROW(ReadU32(HostFileView(file), 0), ListingFailure);
}

// Neither a descriptor (/proc/self/fd) nor a mapping (/proc/self/maps) names
// the file.
void ExpectNothingHeld(const std::string& path) {
  std::error_code error;
  // Devices such as /dev/null are open on other descriptors anyway; the
  // count of descriptors covers them.
  if (path.empty() || std::filesystem::is_character_file(path, error)) return;
  const std::filesystem::path file = std::filesystem::weakly_canonical(path, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    EXPECT_NE(target, file) << "descriptor " << entry.path().filename() << " is still open";
  }
  std::string mapped_name = " ";
  mapped_name += file.string();
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    EXPECT_FALSE(line.ends_with(mapped_name)) << "still mapped: " << line;
  }
}
