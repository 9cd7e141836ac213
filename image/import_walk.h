// The walk of an image's PE headers and import directory.
#pragma once

#include <string_view>

#include "image/image_view.h"
#include "image/sections.h"

// Takes one module name, as the image stores it; false ends the listing.
using NameSink = bool (*)(void* context, std::string_view name);

// Hands the name of every module that the import directory lists to `sink`,
// in table order, each the moment it is read. Returns at the terminating
// descriptor, or at once for an image without an import directory; throws
// ListingFailure on anything else, a name that the sink refused included.
void WalkImports(const ImageView& view, NameSink sink, void* context);
