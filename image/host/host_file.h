// The seam between the listing and the host's file services. Each host has
// one source file that implements these two functions; nothing above this
// seam knows which host it runs on. The host depends on the view, never the
// other way round: the view it makes carries the host's own record of the
// file (ViewHost), and, where the host maps the file, the address of its
// lost-page flag, both of which the reads ask.
//
// What may be open at once: images opened, read and closed on one thread,
// each closed once with CloseHostImage in any order; closing one leaves the
// others open, each still watched for lost pages where the host maps files.
// A mapping host watches up to kMaxMappedRanges of them (image/host/
// mapped_ranges.h); an open beyond that many fails and leaves nothing open.
// The tool itself opens one.
#pragma once

#include <cstdint>
#include <optional>

#include "image/host/mapped_ranges.h"
#include "image/image_view.h"

// An open input file: its handles, as the host keeps them, the view of its
// whole content, and the slot of the table that watches that view's range
// (null where the host maps nothing, or made no view). Everything
// CloseHostImage releases is in here.
struct HostImage {
  std::intptr_t file = -1;
  std::intptr_t mapping = -1;
  ImageView view;
  MappedRange* range = nullptr;
};

// Opens an existing file for reading and makes the read-only view of all of
// it. Empty, with nothing left open, when the file cannot be opened, is not
// a regular file, is empty, or cannot be mapped at all. A view that a
// mapping could not be had of (Windows: MapViewOfFile failed) is one with no
// data, whose every read fails.
std::optional<HostImage> OpenHostImage(const char* path);

// Releases what `image` holds, and nothing else: its view and the slot that
// watched it, its mapping, then its file.
void CloseHostImage(HostImage& image);
