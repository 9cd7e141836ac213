#include "image/import_walk.h"

#include "image/host_file.h"
#include "image/pe_layout.h"

namespace {

// The descriptor table may not run past 2^32 bytes: on a file of 4 GiB or
// more every 32-bit offset is inside the view, and a table without a
// terminator would otherwise be walked round and round for ever.
constexpr std::uint64_t kLongestDescriptorWalk = std::uint64_t{1} << 32;

// Where the optional header keeps the import directory's RVA. A PE32+ image
// has 16 more bytes ahead of its data directories. Where the Magic does not
// fit in the view, the image is read as PE32, so that this test never ends a
// listing that the PE32 offsets would carry on.
std::uint32_t ImportDirectoryField(const ImageView& view, std::uint32_t n) {
  try {
    if (ReadU16(view, n + pe::kOptionalHeader) == pe::kMagicPe32Plus) {
      return pe::kImportDirectoryPe32Plus;
    }
  } catch (const ListingFailure&) {
  }
  return pe::kImportDirectoryPe32;
}

// The delta of the section that holds a module's name. Names mostly lie in
// the import directory's own section, which answers at once; any other name
// is looked up in the whole table, read once. A name that no section holds,
// or that only headers past the end of the file could hold, is read with the
// import directory's delta.
std::uint32_t NameDelta(const ImageView& view, std::uint32_t n, const SectionMatch& directory,
                        std::optional<SectionMap>& sections, std::uint32_t name_rva) {
  if (name_rva >= directory.span.start && name_rva < directory.span.end) {
    return directory.span.delta;
  }
  if (!sections) sections = BuildSectionMap(view, n);
  return FindDeltaForRva(*sections, name_rva).value_or(directory.span.delta);
}

}  // namespace

void WalkImports(const ImageView& view, LineSink write_line) {
  const std::uint32_t n = ReadU32(view, pe::kLfanewOffset);
  const std::uint32_t import_rva = ReadU32(view, n + ImportDirectoryField(view, n));
  const std::optional<SectionMatch> directory = MatchSectionForRva(view, import_rva, n);
  if (!directory) {
    // An RVA of 0 that no section holds is an image that imports nothing.
    if (import_rva == 0) return;
    throw ListingFailure{};
  }
  const std::uint32_t directory_delta = directory->span.delta;

  std::uint32_t descriptor = import_rva - directory_delta;
  std::optional<SectionMap> sections;  // read the first time a name needs it
  std::string copy;                    // of the name being handed on, if the view needs one
  for (std::uint64_t walked = 0;; walked += pe::kImportDescriptorSize) {
    if (walked >= kLongestDescriptorWalk) throw ListingFailure{};
    const std::uint32_t stamp = ReadU32(view, descriptor + pe::kTimeDateStamp);
    const std::uint32_t name_rva = ReadU32(view, descriptor + pe::kName);
    if (stamp == 0 && name_rva == 0) return;
    const std::string_view name =
        ReadText(view, name_rva - NameDelta(view, n, *directory, sections, name_rva), copy);
    if (!write_line(name)) throw ListingFailure{};
    descriptor += pe::kImportDescriptorSize;
  }
}

bool ListDependencies(const char* path, LineSink write_line) {
  std::optional<HostImage> image = OpenHostImage(path);
  if (!image) return false;
  const bool complete = ListingGuard([&] {
    WalkImports(image->view, write_line);
    // Every field read since the open, the terminator's too, was the file's
    // as it was then only if the file has not changed meanwhile.
    RequireFileUnchanged(image->view);
  });
  CloseHostImage(*image);
  return complete;
}
