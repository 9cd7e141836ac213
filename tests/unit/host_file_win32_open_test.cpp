// The ways the Windows host opens a name that no system here takes of
// itself, reached through its table of Win32 calls: a 32-bit program whose
// redirection cannot be turned off, and the retry with the redirection on
// for a path through Sysnative, made whole against the current folder,
// near the longest that the system takes too.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/host/host_file.h"
#include "image/host/win32_open_calls.h"
#include "tests/support/host_file_check.h"
#include "tests/support/listing_check.h"
#include "tests/support/pe_builder.h"
#include "tests/support/scratch.h"

namespace {

// What the swapped calls were asked, in order, and how they answer: the
// redirection off, or failing to be turned off; while it is off, a path
// through a Sysnative folder (as Windows itself makes it whole) leads
// nowhere, as the alias exists only while the redirection is on.
struct FakeSystem {
  std::vector<std::string> calls;
  bool disable_fails = false;
  bool redirection_off = false;
};
FakeSystem g_system;

bool ThroughSysnative(const char* path) {
  std::error_code error;
  std::string folder = std::filesystem::absolute(path, error).parent_path().string() + "\\";
  std::transform(folder.begin(), folder.end(), folder.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return folder.find("\\sysnative\\") != std::string::npos;
}

HANDLE WINAPI FakeCreateFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE model) {
  g_system.calls.push_back(g_system.redirection_off ? "open, redirection off"
                                                    : "open, redirection on");
  if (g_system.redirection_off && ThroughSysnative(path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileA(path, access, share, security, disposition, flags, model);
}

BOOL WINAPI FakeDisable(PVOID* old) {
  g_system.calls.emplace_back("disable");
  if (g_system.disable_fails) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  *old = &g_system;
  g_system.redirection_off = true;
  return TRUE;
}

BOOL WINAPI FakeRevert(PVOID old) {
  g_system.calls.emplace_back(old == &g_system ? "revert" : "revert what was never disabled");
  g_system.redirection_off = false;
  return TRUE;
}

// The fake calls for a scope, and the system's own after it.
struct ScopedFakeSystem {
  explicit ScopedFakeSystem(bool disable_fails) {
    g_system = {};
    g_system.disable_fails = disable_fails;
    g_win32_open_calls.create_file = FakeCreateFile;
    g_win32_open_calls.disable_redirection = FakeDisable;
    g_win32_open_calls.revert_redirection = FakeRevert;
  }
  ~ScopedFakeSystem() { g_win32_open_calls = before; }
  ScopedFakeSystem(const ScopedFakeSystem&) = delete;
  ScopedFakeSystem& operator=(const ScopedFakeSystem&) = delete;
  const Win32OpenCalls before = g_win32_open_calls;
};

// The current folder for a scope, and the one before after it.
struct ScopedCurrentFolder {
  explicit ScopedCurrentFolder(const std::filesystem::path& folder) {
    GetCurrentDirectoryA(sizeof before, before);
    changed = !folder.empty() && SetCurrentDirectoryA(folder.string().c_str()) != FALSE;
  }
  ~ScopedCurrentFolder() {
    if (changed) SetCurrentDirectoryA(before);
  }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;
  char before[MAX_PATH * 4] = {};
  bool changed = false;
};

// A folder named Sysnative under `base`, deep enough that its whole path
// is as long as a current folder can be and still be had by
// GetCurrentDirectoryA (under wine, MAX_PATH - 1: a longer one is taken as
// current, but the call fails), holding the image.
std::filesystem::path LongestSysnativeFolder(const std::filesystem::path& base,
                                             const Bytes& image) {
  for (std::size_t length = MAX_PATH; length > base.string().size() + 12; --length) {
    const std::size_t filler = length - base.string().size() - std::string("\\\\Sysnative").size();
    const std::filesystem::path folder = base / std::string(filler, 'd') / "Sysnative";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) continue;
    const ScopedCurrentFolder there(folder);
    if (!there.changed || GetCurrentDirectoryA(0, nullptr) != length + 1) continue;
    std::filesystem::copy_file(WriteFile(image), folder / "image.exe");
    return folder;
  }
  return {};
}

const std::vector<std::string> kOpened = {"disable", "open, redirection off", "revert"};
const std::vector<std::string> kRetried = {"disable", "open, redirection off", "revert",
                                           "open, redirection on"};

// Each way the 32-bit program's open can go, with the calls it makes: the
// image opens and lists whole where a path leads to it, and nothing is held
// where none does.
TEST(HostFileTest, The32BitOpenTakesEachFallbackWhereTheSystemLeavesIt) {
#ifdef _WIN64
  GTEST_SKIP() << "only the 32-bit program turns the redirection off";
#endif
  const Bytes image = ImageImporting({"A.dll"});
  const std::filesystem::path dir = ScratchDir();
  std::filesystem::create_directory(dir / "Sysnative");
  std::filesystem::copy_file(WriteFile(image), dir / "Sysnative" / "image.exe");
  std::filesystem::copy_file(WriteFile(image), dir / "image.exe");
  const std::filesystem::path longest = LongestSysnativeFolder(dir / "long", image);
  ASSERT_FALSE(longest.empty()) << "no folder near MAX_PATH could be made current and had";
  std::cout << "the longest current folder taken here: " << longest.string().size()
            << " characters\n";
  const struct {
    const char* what;
    std::string path;
    std::filesystem::path current_folder;  // else as it is
    bool disable_fails;
    std::vector<std::string> calls;
    bool opens;
  } cases[] = {
      {"the redirection cannot be turned off",
       (dir / "image.exe").string(),
       {},
       true,
       {"disable", "open, redirection on"},
       true},
      {"a path that opens at once", (dir / "image.exe").string(), {}, false, kOpened, true},
      {"a missing file, not through Sysnative",
       (dir / "missing.exe").string(),
       {},
       false,
       kOpened,
       false},
      {"through Sysnative, whole",
       (dir / "Sysnative" / "image.exe").string(),
       {},
       false,
       kRetried,
       true},
      {"through Sysnative, whole, missing there too",
       (dir / "Sysnative" / "missing.exe").string(),
       {},
       false,
       kRetried,
       false},
      {"through Sysnative from the current folder", "Sysnative\\image.exe", dir, false, kRetried,
       true},
      {"in the current folder, Sysnative", "image.exe", dir / "Sysnative", false, kRetried, true},
      {"in the current folder, Sysnative, at the longest", "image.exe", longest, false, kRetried,
       true},
      {"in the current folder, not Sysnative", "missing.exe", dir, false, kOpened, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedCurrentFolder folder(c.current_folder);
    ASSERT_EQ(folder.changed, !c.current_folder.empty());
    const ScopedFakeSystem system(c.disable_fails);
    HostFile* file = OpenHostFile(c.path.c_str());
    EXPECT_EQ(g_system.calls, c.calls);
    EXPECT_EQ(file != nullptr, c.opens);
    if (file != nullptr) {
      EXPECT_EQ(WalkListing(HostFileView(*file)), (Listing{{"A.dll"}, true}));
      CloseHostFile(*file);
    }
    ExpectNothingHeld(c.path);
  }
}

}  // namespace
