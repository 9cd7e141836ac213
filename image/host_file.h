// The seam between the listing and the host's file services. Each host has
// one source file that implements these two functions; nothing above this
// seam knows which host it runs on. The host depends on the view, never the
// other way round: the view it makes carries the address of the host's
// lost-page flag, which the reads test.
#pragma once

#include <cstdint>
#include <optional>

#include "image/image_view.h"

// An open input file: its handles, as the host keeps them, and the view of
// its whole content.
struct HostImage {
  std::intptr_t file = -1;
  std::intptr_t mapping = -1;
  ImageView view;
};

// Opens an existing file for reading and maps all of it read-only. Empty when
// the file cannot be opened, is not an ordinary file, is empty, or cannot be
// mapped; nothing is then left open.
std::optional<HostImage> OpenHostImage(const char* path);

// Closes the mapping, then the file.
void CloseHostImage(HostImage& image);
