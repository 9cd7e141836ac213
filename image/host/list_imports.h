// The listing as a library: the one entry that every front end calls (the
// command, the npm package, the page, the Python module).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// How a listing ended: it ran to its end, or the one reason it stopped.
// Where causes overlap, the first that applies in this order wins:
//   kBusy, then the open's refusals (kCannotOpen, kNotRegularFile, kEmpty,
//   kTooLarge), then kStopped (the sink ended it), then kChanged (a change
//   can make any field look wrong, so it outranks what the bytes seem to
//   say), then kNotPeImage (no "MZ" at 0 or no PE signature at e_lfanew),
//   then what the walk met: kCutShort, kNoImportSection, kEndless.
enum class ListingOutcome : std::uint8_t {
  kComplete,         // the import directory was walked to its end
  kCannotOpen,       // missing, access denied, or opened but not mapped
  kNotRegularFile,   // a directory, a FIFO, a device
  kEmpty,            // a file of no bytes
  kTooLarge,         // does not fit this host's address space or memory
  kNotPeImage,       // the walk failed on a file that is no PE image
  kCutShort,         // a field or a name lies outside the file
  kNoImportSection,  // no section holds the import directory
  kEndless,          // the descriptor table would never end
  kChanged,          // the file changed, or could no longer be read, while read
  kStopped,          // the sink would take no more names
  kBusy,             // another file's listing is under way in this process
};

// The outcome's stable name for front ends: "complete", "cannot-open",
// "not-a-regular-file", "empty", "too-large", "not-a-pe-image", "cut-short",
// "no-import-section", "endless", "changed", "stopped", "busy".
const char* ListingOutcomeName(ListingOutcome outcome);

// Takes one module name, as the image stores it; false ends the listing. An
// exception that it throws ends the listing too, and reaches the caller of
// the listing, as thrown, once the file is closed.
using NameSink = bool (*)(void* context, std::string_view name);

// Lists the imports of the file that `path` names, byte for byte as given.
// One file's listing runs at a time in a process: another that starts
// meanwhile, on this thread or any other, ends at once with kBusy.
ListingOutcome ListImports(const char* path, NameSink sink, void* context);

// Lists the imports of an image already in memory, which nothing changes
// while it is read. Safe on any number of threads at once.
ListingOutcome ListImportsFromMemory(const void* data, std::size_t size, NameSink sink,
                                     void* context);
