// Checks of the host's file services: one that holds on every host
// (host_file_check.cpp), and two that each host does its own way
// (host_file_check_posix.cpp, host_file_check_win32.cpp).
#pragma once

#include <string>

#include "image/host/host_file.h"

// A view lost to the host poisons only itself: opening `path` again gives a
// view that reads. The file is one that ImageImporting made, whose e_lfanew
// is 0x80.
void ExpectTheNextViewStartsAfresh(const std::string& path);

// Makes every page of `file`'s view unreadable, as a file that shrank or
// storage that went away would, then touches its first byte through the
// view, which must fail.
void LoseTheViewAndRead(const HostFile& file, const std::string& path);

// Checks that nothing of `path` is still held by this process: no handle,
// descriptor or mapping.
void ExpectNothingHeld(const std::string& path);
