// The one path rule of the 32-bit Windows program on 64-bit Windows, kept
// apart from the host so that it builds and is tested on every host.
//
// That program opens files with the file system redirection off, so that a
// path under System32 names the native System32 and not SysWOW64. But
// Windows\Sysnative, the alias for the native System32 that 32-bit programs
// use, exists only while the redirection is on; so an open that fails with
// it off is tried once more with it on, for a path that leads through a
// folder called Sysnative.
#pragma once

#include <string_view>

// Whether `path`, made whole against `current_folder` (an absolute path, as
// the host reports it) and with its "." and ".." resolved as Windows does,
// leads through a folder called Sysnative, in any case. The file name itself
// is no folder; a path after the "\\?\" prefix is taken as it stands.
bool NamesSysnativeFolder(std::string_view path, std::string_view current_folder);
