#include "image/import_walk.h"

#include "image/pe_headers.h"

using pe::IMAGE_IMPORT_DESCRIPTOR;
using pe::IMAGE_SECTION_HEADER;

namespace {

// The descriptor table may not run past 2^32 bytes: on a file of 4 GiB or
// more every 32-bit offset is inside the view, and a table without a
// terminator would otherwise be walked round and round for ever.
constexpr std::uint64_t kLongestDescriptorWalk = std::uint64_t{1} << 32;

}  // namespace

void WalkImports(const ImageView& view, NameSink sink, void* context) {
  const std::uint32_t n = ReadDosHeader(view).e_lfanew;
  const std::uint32_t import_rva = ReadImportDirectory(view, n).VirtualAddress;
  SectionTable sections{view, n};
  const std::optional<IMAGE_SECTION_HEADER> directory = FindSectionForRva(sections, import_rva);
  if (!directory) {
    // An RVA of 0 that no section holds is an image that imports nothing.
    if (import_rva == 0) return;
    throw ListingFailure{FailureCause::kNoImportSection};
  }
  const std::uint32_t directory_delta = SectionDelta(*directory);

  std::uint32_t offset = import_rva - directory_delta;
  std::string copy;  // of the name being handed on, if the view needs one
  for (std::uint64_t walked = 0;; walked += pe::kImportDescriptorSize) {
    if (walked >= kLongestDescriptorWalk) throw ListingFailure{FailureCause::kEndless};
    const IMAGE_IMPORT_DESCRIPTOR descriptor = ReadImportDescriptor(view, offset);
    if (descriptor.TimeDateStamp == 0 && descriptor.Name == 0) return;
    // Each name is read through the section that holds it; one that no
    // section holds, with the import directory's delta.
    const std::optional<IMAGE_SECTION_HEADER> holder = FindSectionForRva(sections, descriptor.Name);
    const std::uint32_t delta = holder ? SectionDelta(*holder) : directory_delta;
    const std::string_view name = ReadText(view, descriptor.Name - delta, copy);
    if (!sink(context, name)) throw ListingFailure{FailureCause::kSinkStopped};
    offset += pe::kImportDescriptorSize;
  }
}
