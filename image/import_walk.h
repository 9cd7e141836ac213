// The walk of an image's PE headers and import directory.
#pragma once

#include <string_view>

#include "image/image_view.h"
#include "image/sections.h"

// Where a line of the listing goes; the tool passes WriteLine. False when the
// line could not be written whole, which ends the listing: nothing is
// written after it.
using LineSink = bool (*)(std::string_view line);

// Writes the name of every module that the import directory lists, in table
// order, each the moment it is read. Returns at the terminating descriptor,
// or at once for an image without an import directory; throws ListingFailure
// on anything else, a line that the sink could not write included.
void WalkImports(const ImageView& view, LineSink write_line);

// Opens `path`, walks its imports under the listing guard, and closes it.
// Defined beside the hosts (image/host/list_dependencies.cpp), where the
// walk meets them, and linked with them.
// True when the walk ran to its end and the file was then still as it was
// when opened; false when the file could not be opened or mapped, or the walk
// failed (the lines written before the failure stay).
bool ListDependencies(const char* path, LineSink write_line);
