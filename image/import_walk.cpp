#include "image/import_walk.h"

#include "image/host_file.h"
#include "image/pe_layout.h"

namespace {

// The descriptor table may not run past 2^32 bytes: on a file of 4 GiB or
// more every 32-bit offset is inside the view, and a table without a
// terminator would otherwise be walked round and round for ever.
constexpr std::uint64_t kLongestDescriptorWalk = std::uint64_t{1} << 32;

// Where the optional header keeps the import directory's RVA. A PE32+ image
// has 16 more bytes ahead of its data directories. An image too short to say
// which layout it has is read as PE32, so that this test never ends a listing
// that the PE32 offsets would carry on.
std::uint32_t ImportDirectoryField(const ImageView& view, std::uint32_t n) {
  try {
    if (ReadU16(view, n + pe::kOptionalHeader) == pe::kMagicPe32Plus) {
      return pe::kImportDirectoryPe32Plus;
    }
  } catch (const ListingFailure&) {
  }
  return pe::kImportDirectoryPe32;
}

}  // namespace

void WalkImports(const ImageView& view, LineSink write_line) {
  const std::uint32_t n = ReadU32(view, pe::kLfanewOffset);
  const std::uint32_t import_rva = ReadU32(view, n + ImportDirectoryField(view, n));
  const std::optional<IMAGE_SECTION_HEADER> directory = FindSectionForRva(view, import_rva, n);
  if (!directory) {
    // An RVA of 0 that no section holds is an image that imports nothing.
    if (import_rva == 0) return;
    throw ListingFailure{};
  }
  const std::uint32_t directory_delta = SectionDelta(*directory);
  // Each name is read through the section that holds it; a name that no
  // section holds falls back to the import directory's section.
  const SectionMap sections = BuildSectionMap(view, n);

  std::uint32_t descriptor = import_rva - directory_delta;
  for (std::uint64_t walked = 0;; walked += pe::kImportDescriptorSize) {
    if (walked >= kLongestDescriptorWalk) throw ListingFailure{};
    const std::uint32_t stamp = ReadU32(view, descriptor + pe::kTimeDateStamp);
    const std::uint32_t name_rva = ReadU32(view, descriptor + pe::kName);
    if (stamp == 0 && name_rva == 0) return;
    const std::uint32_t delta = FindDeltaForRva(sections, name_rva).value_or(directory_delta);
    write_line(ReadText(view, name_rva - delta));
    descriptor += pe::kImportDescriptorSize;
  }
}

bool ListDependencies(const char* path, LineSink write_line) {
  std::optional<HostImage> image = OpenHostImage(path);
  if (!image) return false;
  const bool complete = ListingGuard([&] { WalkImports(image->view, write_line); });
  CloseHostImage(*image);
  return complete;
}
