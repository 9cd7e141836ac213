// The Windows builds on 64-bit Windows (here, wine's 64-bit prefix, which has
// System32 and SysWOW64 as Windows does): each program lists the file that
// it is named, whatever WOW64 would hand a 32-bit program instead.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/pe_builder.h"
#include "tests/support/run_tool.h"
#include "tests/support/scratch.h"

namespace {

// Files put into the prefix's Windows folder for one test, under a name of
// this process's own, and taken out again.
class SystemFolderFiles {
 public:
  explicit SystemFolderFiles(std::filesystem::path windows) : windows_(std::move(windows)) {}
  SystemFolderFiles(const SystemFolderFiles&) = delete;
  SystemFolderFiles& operator=(const SystemFolderFiles&) = delete;
  ~SystemFolderFiles() {
    std::error_code ignored;
    for (const std::filesystem::path& path : written_) std::filesystem::remove(path, ignored);
  }

  void Put(const char* folder, const std::string& name, const Bytes& image) {
    written_.push_back(windows_ / folder / name);
    std::filesystem::copy_file(WriteFile(image), written_.back());
  }

 private:
  std::filesystem::path windows_;
  std::vector<std::filesystem::path> written_;
};

TEST(WindowsFoldersTest, EachProgramListsTheFileItIsNamed) {
  if (!ToolIsWindows()) GTEST_SKIP() << "System32 and SysWOW64 are Windows's";
  const std::filesystem::path windows = ToolWinePrefix() / "drive_c" / "windows";
  if (!std::filesystem::is_directory(windows / "syswow64")) {
    GTEST_SKIP() << "this wine prefix is not a 64-bit one";
  }
  const std::string pid = std::to_string(getpid());
  const std::string both = "kvboth" + pid + ".dll";
  const std::string native_only = "kvnative" + pid + ".dll";
  SystemFolderFiles files(windows);
  files.Put("system32", both, ImageImporting({"NATIVE.dll"}));
  files.Put("syswow64", both, ImageImporting({"WOW64.dll"}));
  files.Put("system32", native_only, ImageImporting({"KERNEL32.dll", "ntdll.dll"}));

  const std::vector<std::string> native = {"NATIVE.dll"};
  const std::vector<std::string> wow64 = {"WOW64.dll"};
  struct {
    std::string path;
    std::vector<std::string> lines;
  } cases[] = {
      {"C:\\Windows\\System32\\" + both, native},
      {"C:/Windows/System32/" + both, native},
      {"c:\\WINDOWS\\system32/" + both, native},
      {"C:\\Windows\\SysWOW64\\" + both, wow64},
      {"c:/windows/syswow64/" + both, wow64},
      {"C:\\Windows\\System32\\" + native_only, {"KERNEL32.dll", "ntdll.dll"}},
      // A path that passes through Sysnative but leads to System32 names
      // the native folder, and is opened with the redirection off.
      {"C:\\Windows\\Sysnative\\..\\System32\\" + both, native},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ToolRun run = RunTool({c.path});
    EXPECT_EQ(run.out, Lines(c.lines));
    EXPECT_EQ(run.exit_status, 0);
  }
  // Sysnative is how a 32-bit program names the native folder on purpose; a
  // 64-bit program has no such folder.
  const ToolRun run = RunTool({"C:\\Windows\\Sysnative\\" + both});
  if (ToolIs32Bit()) {
    EXPECT_EQ(run.out, Lines(native));
    EXPECT_EQ(run.exit_status, 0);
  } else {
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.exit_status, 1);
  }
}

}  // namespace
