// The seam between the listing and the host's file services. Each host has
// one source file that implements these two functions; nothing above this
// seam knows which host it runs on. The host depends on the view, never the
// other way round: the view it makes carries the address of its own
// lost-page flag, which the reads test.
//
// What may be open at once: up to kMaxGuardedViews images (image/
// guarded_views.h), opened, read and closed on one thread, each closed once
// with CloseHostImage in any order; closing one leaves the others open and
// guarded. An open beyond that many fails, as for a file that cannot be
// mapped. The tool itself opens one.
#pragma once

#include <cstdint>
#include <optional>

#include "image/guarded_views.h"
#include "image/image_view.h"

// An open input file: its handles, as the host keeps them, the view of its
// whole content, and the slot that guards that view (null when there is no
// view to guard). Everything CloseHostImage releases is in here.
struct HostImage {
  std::intptr_t file = -1;
  std::intptr_t mapping = -1;
  ImageView view;
  GuardedView* guard = nullptr;
};

// Opens an existing file for reading and maps all of it read-only. Empty when
// the file cannot be opened, is not an ordinary file, is empty, or cannot be
// mapped; nothing is then left open.
std::optional<HostImage> OpenHostImage(const char* path);

// Releases what `image` holds, and nothing else: its view and guard, its
// mapping, then its file.
void CloseHostImage(HostImage& image);
