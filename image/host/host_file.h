// The seam between the listing and the host's file services, each host's in
// a file of its own (see doc/design.md, section "The seam").
#pragma once

#include "image/host/list_imports.h"
#include "image/image_view.h"

// The open input file as its host keeps it; the first part is its ViewHost.
struct HostFile;

// Opens a regular file and makes the read-only view of all of it, to be read
// and closed on this thread. Null, with nothing left open and the reason in
// `refused`, when it cannot, and while another file is open (kBusy; see
// doc/design.md, section "One file at a time"). A view not mapped has no data.
HostFile* OpenHostFile(const char* path, ListingOutcome* refused = nullptr);

// The view of the whole file, with the host's answers about it.
ImageView HostFileView(const HostFile& file);

// Releases what `file` holds, of a half-made record too, and nothing else.
void CloseHostFile(HostFile& file);
