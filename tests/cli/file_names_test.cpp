// File names as users have them: in any script, with blanks, and longer than
// Windows' classic MAX_PATH. The tool passes its argument to the host's open
// as it came; on Windows its manifest makes that argument, and the narrow
// file functions, UTF-8.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pe_builder.h"
#include "tests/support/run_tool.h"

namespace {

// Module names are written as the image stores them, byte for byte: here a
// UTF-8 one and one in code page 1252, which is not valid UTF-8.
const std::vector<std::string> kModules = {"KERNEL32.dll", "\xE6\x97\xA5\xE6\x9C\xAC.dll",
                                           "caf\xE9.dll"};

TEST(FileNamesTest, AFileNamedInAnyScriptOpens) {
  const struct {
    const char* what;
    const char* name;
  } cases[] = {
      {"Japanese", "日本語のイメージ.exe"},
      {"Greek", "Ελληνικά.dll"},
      {"a character of four bytes in UTF-8", "\xF0\x9F\x93\xA6 package.exe"},
      {"blanks", "Program Files  x86.exe"},
      {"code page 1252", "café déjà.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = RunTool({WriteFile(ImageImporting(kModules), c.name).string()});
    EXPECT_EQ(run.out, Lines(kModules));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
  }
}

// A path of more than 260 characters, reached from the current folder and
// given in full.
TEST(FileNamesTest, APathLongerThanMaxPathOpens) {
  const std::filesystem::path top = ScratchDir() / std::string(100, 'a');
  const std::filesystem::path relative_path =
      std::filesystem::path(std::string(100, 'b')) / std::string(100, 'c') / "long.exe";
  const std::filesystem::path image = top / relative_path;
  std::filesystem::create_directories(image.parent_path());
  std::filesystem::copy_file(WriteFile(ImageImporting(kModules)), image);
  ASSERT_GT(image.string().size(), 300u);

  const ToolRun relative = RunTool({relative_path.string()}, {.cwd = top});
  EXPECT_EQ(relative.out, Lines(kModules));
  EXPECT_EQ(relative.exit_status, 0);

  const ToolRun absolute = RunTool({image.string()});
  if (ToolIsWindows() && absolute.exit_status == 1 && absolute.out.empty()) {
    GTEST_SKIP() << "this wine takes no more than MAX_PATH characters in CreateFileA, whatever "
                    "the manifest and LongPathsEnabled say; the manifest test checks that "
                    "longPathAware is there for Windows";
  }
  EXPECT_EQ(absolute.out, Lines(kModules));
  EXPECT_EQ(absolute.err, "");
  EXPECT_EQ(absolute.exit_status, 0);
}

}  // namespace
