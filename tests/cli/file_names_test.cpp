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

// A name that is not UTF-8 opens that file, and no other: not the one whose
// name a decoder that makes each bad byte U+FFFD would give, which stands
// beside it with other imports. Each kind of bad UTF-8: a byte that never
// starts a character, a lone continuation, an overlong form, a surrogate
// written as UTF-8, a character cut short. (Windows names files in UTF-16,
// where such bytes name no file at all.)
TEST(FileNamesTest, ANameThatIsNotUtf8OpensThatFileAndNoOther) {
  if (ToolIsWindows())
    GTEST_SKIP() << "a Windows file name is UTF-16: bytes that are not UTF-8 name no file";
  const std::string kReplacement = "\xEF\xBF\xBD";
  const struct {
    const char* what;
    std::string name;
    std::string decoded;  // as such a decoder gives it
  } cases[] = {
      {"a byte that starts no character", "bad\xFF.exe", "bad" + kReplacement + ".exe"},
      {"a lone continuation byte", "\x80.dll", kReplacement + ".dll"},
      {"an overlong slash", "over\xC0\xAF.exe", "over" + kReplacement + kReplacement + ".exe"},
      {"a surrogate", "\xED\xA0\x80.exe", kReplacement + kReplacement + kReplacement + ".exe"},
      {"a character cut short", "cut\xE6\x97.exe", "cut" + kReplacement + ".exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path dir = ScratchDir();
    std::filesystem::copy_file(WriteFile(ImageImporting({"NAMED.dll"})), dir / c.name);
    std::filesystem::copy_file(WriteFile(ImageImporting({"OTHER.dll"})), dir / c.decoded);
    for (const auto& [name, module] :
         {std::pair{c.name, "NAMED.dll"}, std::pair{c.decoded, "OTHER.dll"}}) {
      const ToolRun run = RunTool({(dir / name).string()});
      EXPECT_EQ(run.out, Lines({module}));
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.exit_status, 0);
    }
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
