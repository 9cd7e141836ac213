// Checks of the host's file services that hold on every host, and the two
// things each host's own test file provides for them.
#pragma once

#include <string>

#include "image/host/host_file.h"

// A view lost to the host poisons only itself: opening `path` again gives a
// view that reads. The file is one that ImageImporting made, whose e_lfanew
// is 0x80.
void ExpectTheNextViewStartsAfresh(const std::string& path);

// Provided by each host's test file:
//
// Makes every page of `image`'s view unreadable, as a file that shrank or
// storage that went away would, then touches its first byte through the
// view, which must fail.
void LoseTheViewAndRead(const HostImage& image, const std::string& path);
// Checks that nothing of `path` is still held by this process: no handle,
// descriptor or mapping.
void ExpectNothingHeld(const std::string& path);
