// The walk of an image's PE headers and import directory.
#pragma once

#include <string_view>

#include "image/image_view.h"
#include "image/sections.h"

// Takes one module name, as the image stores it; false ends the listing.
using NameSink = bool (*)(void* context, std::string_view name);

// Hands the name of every module that the import directory lists to `sink`,
// in table order, each as it is read. Returns at the terminating descriptor,
// or at once without an import directory; throws ListingFailure otherwise.
void WalkImports(const ImageView& view, NameSink sink, void* context);
