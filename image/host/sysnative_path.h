// The path rule of the 32-bit Windows program's retry through Sysnative,
// tested on every host (see doc/design.md, section "The 32-bit program and
// System32").
#pragma once

#include <string_view>

// Whether `path`, made absolute against `current_folder` and with "." and ".."
// resolved as Windows does, leads through a folder called Sysnative, in any
// case; the file name itself is no folder, and a "\\?\" path is taken as is.
bool NamesSysnativeFolder(std::string_view path, std::string_view current_folder);
