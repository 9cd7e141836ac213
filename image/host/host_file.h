// The seam between the listing and the host's file services. Each host has
// one source file that defines the record of an open file and the three
// functions on it; nothing above this seam knows which host it runs on. The
// host depends on the view, never the other way round: the first part of
// the host's record is what the view asks it (ViewHost).
//
// One file is open at a time, as the tool opens one: an open while a file is
// open fails, and leaves that file and its view as they were. A file is
// opened, read and closed on one thread.
#pragma once

#include "image/host/list_imports.h"
#include "image/image_view.h"

// An open input file as its host keeps it: the handles, with their own
// types, and the view of its whole content. Each host defines it.
struct HostFile;

// Opens an existing file for reading and makes the read-only view of all of
// it. Null, with nothing left open and the reason in `refused` where given,
// when the file cannot be opened, is not a regular file, is empty or cannot
// be mapped at all, and while another file is open (kBusy). A view that a
// mapping could not be had of (Windows: MapViewOfFile failed) is one with no
// data, whose every read fails.
HostFile* OpenHostFile(const char* path, ListingOutcome* refused = nullptr);

// The view of the whole file, with the host's answers about it.
ImageView HostFileView(const HostFile& file);

// Releases what `file` holds, and nothing else: its view, its mapping, then
// its file; of a record that the open gave up on half made, what it has.
void CloseHostFile(HostFile& file);
