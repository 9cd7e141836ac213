// Checks of the host's file services that hold on every host.
#pragma once

#include <string>

// A view lost to the host poisons only itself: opening `path` again gives a
// view that reads. The file is one that ImageImporting made, whose e_lfanew
// is 0x80.
void ExpectTheNextViewStartsAfresh(const std::string& path);
