/*
 * Picks single fields out of the PE headers with the view's checked reads. The signature offset
 * from the DOS header is the base for the other header reads, and a section's delta then turns
 * RVAs into file offsets.
 */
#include "image/pe_headers.h"

using pe::IMAGE_DATA_DIRECTORY;
using pe::IMAGE_DOS_HEADER;
using pe::IMAGE_FILE_HEADER;
using pe::IMAGE_IMPORT_DESCRIPTOR;
using pe::IMAGE_SECTION_HEADER;

IMAGE_DOS_HEADER ReadDosHeader(const ImageView& view) {
  return {ReadU32(view, pe::kLfanewOffset)};
}

IMAGE_DATA_DIRECTORY ReadImportDirectory(const ImageView& view, std::uint32_t n) {
  const std::optional<std::uint16_t> magic = TryReadU16(view, n + pe::kOptionalHeader);
  // An empty `magic` equals no value, so it falls to the PE32 offset.
  const std::uint32_t field =
      magic == pe::kMagicPe32Plus ? pe::kImportDirectoryPe32Plus : pe::kImportDirectoryPe32;
  return {ReadU32(view, n + field)};
}

std::optional<IMAGE_FILE_HEADER> TryReadFileHeader(const ImageView& view, std::uint32_t n) {
  const std::optional<std::uint16_t> count = TryReadU16(view, n + pe::kNumberOfSections);
  if (!count) return std::nullopt;
  const std::optional<std::uint16_t> size = TryReadU16(view, n + pe::kSizeOfOptionalHeader);
  if (!size) return std::nullopt;
  return IMAGE_FILE_HEADER{*count, *size};
}

std::uint32_t SectionTableOffset(std::uint32_t n, const IMAGE_FILE_HEADER& file) {
  // With n 0x80 and an optional header of 0xE0 bytes, the table starts at 0x178.
  return n + pe::kOptionalHeader + file.SizeOfOptionalHeader;
}

std::uint32_t SectionHeaderOffset(std::uint32_t n, const IMAGE_FILE_HEADER& file,
                                  std::uint32_t index) {
  return SectionTableOffset(n, file) + pe::kSectionHeaderSize * index;
}

IMAGE_IMPORT_DESCRIPTOR ReadImportDescriptor(const ImageView& view, std::uint32_t offset) {
  IMAGE_IMPORT_DESCRIPTOR descriptor;
  // Only bytes 4 to 7 and 12 to 15 must lie inside the view, not all 20.
  descriptor.TimeDateStamp = ReadU32(view, offset + pe::kTimeDateStamp);
  descriptor.Name = ReadU32(view, offset + pe::kName);
  return descriptor;
}

std::uint32_t SectionDelta(const IMAGE_SECTION_HEADER& section) {
  // May wrap: 0x1000 - 0x1200 gives 0xFFFFFE00, and RVA 0x1010 minus that wraps back to 0x1210.
  return section.VirtualAddress - section.PointerToRawData;
}
