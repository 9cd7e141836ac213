// Which paths the 32-bit Windows program opens a second time with the
// file system redirection on: those that, made whole, lead through a folder
// called Sysnative. A pure rule of the path and the current folder, so it is
// tested on every host.
#include <gtest/gtest.h>

#include "image/host/sysnative_path.h"

namespace {

TEST(SysnativePathTest, APathLeadsThroughSysnativeOnlyWhereAFolderOfItsOwnIsCalledSo) {
  const struct {
    const char* path;
    const char* current_folder;
    bool through_sysnative;
  } cases[] = {
      {R"(C:\Windows\Sysnative\kernel32.dll)", R"(C:\Users\me)", true},
      {R"(c:\windows\SYSNATIVE\kernel32.dll)", R"(C:\Users\me)", true},
      {"C:/Windows/sysnative/kernel32.dll", R"(C:\Users\me)", true},
      {R"(C:\Windows/SysNative\kernel32.dll)", R"(C:\Users\me)", true},
      {R"(C:\Windows\System32\kernel32.dll)", R"(C:\Users\me)", false},
      // A file of that name, or a folder whose name only starts so.
      {R"(C:\Windows\Sysnative)", R"(C:\Users\me)", false},
      {R"(C:\Windows\Sysnatives\kernel32.dll)", R"(C:\Users\me)", false},
      {R"(C:\Windows\xSysnative\kernel32.dll)", R"(C:\Users\me)", false},
      // Relative paths, against the current folder.
      {"kernel32.dll", R"(C:\Windows\Sysnative)", true},
      {"kernel32.dll", R"(C:\Windows\System32)", false},
      {R"(Sysnative\kernel32.dll)", R"(C:\Windows)", true},
      {R"(.\kernel32.dll)", R"(C:\Windows\Sysnative)", true},
      {R"(\Windows\Sysnative\kernel32.dll)", R"(C:\Users\me)", true},
      {R"(\kernel32.dll)", R"(C:\Sysnative)", false},  // from the drive's root
      {R"(C:kernel32.dll)", R"(C:\Windows\Sysnative)", true},
      {R"(D:kernel32.dll)", R"(C:\Windows\Sysnative)", false},
      {R"(D:Sysnative\kernel32.dll)", R"(C:\Users\me)", true},  // from D:'s root
      // The drive letter: alone it is the current folder, in either case;
      // the bounds of the letters; letters that differ from C in one bit.
      {"C:", R"(C:\Windows\Sysnative)", false},
      {"c:kernel32.dll", R"(C:\Windows\Sysnative)", true},
      {"Z:kernel32.dll", R"(z:\Sysnative)", true},
      {"A:kernel32.dll", R"(a:\Sysnative)", true},
      {"@:kernel32.dll", R"(C:\Windows\Sysnative)", true},  // no drive: a file name
      {"[:kernel32.dll", R"(C:\Windows\Sysnative)", true},
      {"B:kernel32.dll", R"(C:\Windows\Sysnative)", false},
      {"G:kernel32.dll", R"(C:\Windows\Sysnative)", false},
      // A path that ends in a separator names a folder.
      {R"(C:\Windows\Sysnative\)", R"(C:\Users\me)", true},
      {R"(Sysnative/)", R"(C:\Windows)", true},
      // ".." is resolved first.
      {R"(C:\Windows\Sysnative\..\System32\kernel32.dll)", R"(C:\Users\me)", false},
      {R"(C:\Windows\System32\..\Sysnative\kernel32.dll)", R"(C:\Users\me)", true},
      {R"(..\kernel32.dll)", R"(C:\Windows\Sysnative\drivers)", true},
      {R"(..\..\kernel32.dll)", R"(C:\Windows\Sysnative\drivers)", false},
      {R"(..\..\..\..\Sysnative\x.dll)", R"(C:\Windows)", true},  // no higher than the root
      {R"(C:\..\Sysnative\x.dll)", R"(C:\Users\me)", true},
      {R"(C:\.\Sysnative\.\x.dll)", R"(C:\Users\me)", true},
      // Shares: the host and the share are no folders.
      {R"(\\server\share\Sysnative\x.dll)", R"(C:\Users\me)", true},
      {R"(\\Sysnative\share\x.dll)", R"(C:\Users\me)", false},
      {R"(\\server\Sysnative\x.dll)", R"(C:\Users\me)", false},
      {R"(x.dll)", R"(\\server\share\Sysnative)", true},
      {R"(\Sysnative\x.dll)", R"(\\server\share\dir)", true},
      {R"(\\server\share\..\Sysnative\x.dll)", R"(C:\Users\me)", true},
      {R"(..\..\Sysnative\x.dll)", R"(\\server\share\dir)", true},
      {R"(\\server)", R"(C:\Windows\Sysnative)", false},
      {R"(\\Sysnative\)", R"(C:\Windows\Sysnative)", false},
      // After \\?\ the path is taken as it stands.
      {R"(\\?\C:\Windows\Sysnative\kernel32.dll)", R"(C:\Users\me)", true},
      {R"(\\?\C:\Windows\Sysnative\..\System32\kernel32.dll)", R"(C:\Users\me)", true},
      {R"(\\?\C:\Windows\System32\kernel32.dll)", R"(C:\Windows\Sysnative)", false},
      {R"(\\?\C:\Windows\Sysnative\.)", R"(C:\Users\me)", true},  // "." is a file's name
      {R"(\\?\Sysnative\x.dll)", R"(C:\Users\me)", false},        // its first part is the drive
      {R"(\\?\x.dll)", R"(C:\Windows\Sysnative)", false},
      {"", R"(C:\Windows\Sysnative)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " from " << c.current_folder);
    EXPECT_EQ(NamesSysnativeFolder(c.path, c.current_folder), c.through_sysnative);
  }
}

}  // namespace
