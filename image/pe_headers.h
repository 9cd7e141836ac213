// The PE/COFF records that the walk reads, with only the fields that it
// reads, named as the format names them, and where those fields lie: all in
// namespace pe, apart from the Windows headers' types of the same names. The
// reads that fill the records from the view are global, as every routine of
// the listing is; each takes its fields in the order written here.
#pragma once

#include <cstdint>
#include <optional>

#include "image/image_view.h"

namespace pe {

// Where the fields lie.
inline constexpr std::uint32_t kLfanewOffset = 0x3C;  // e_lfanew, in the DOS header

// From N, the file offset of the PE signature.
inline constexpr std::uint32_t kNumberOfSections = 0x06;
inline constexpr std::uint32_t kSizeOfOptionalHeader = 0x14;
inline constexpr std::uint32_t kOptionalHeader = 0x18;  // its first field is Magic
inline constexpr std::uint32_t kImportDirectoryPe32 = 0x80;
inline constexpr std::uint32_t kImportDirectoryPe32Plus = 0x90;
inline constexpr std::uint16_t kMagicPe32Plus = 0x20B;

// IMAGE_SECTION_HEADER
inline constexpr std::uint32_t kSectionHeaderSize = 40;
inline constexpr std::uint32_t kVirtualSize = 0x08;
inline constexpr std::uint32_t kVirtualAddress = 0x0C;
inline constexpr std::uint32_t kPointerToRawData = 0x14;

// IMAGE_IMPORT_DESCRIPTOR
inline constexpr std::uint32_t kImportDescriptorSize = 20;
inline constexpr std::uint32_t kTimeDateStamp = 0x04;
inline constexpr std::uint32_t kName = 0x0C;

struct IMAGE_DOS_HEADER {
  std::uint32_t e_lfanew = 0;  // N: where the PE signature is
};

struct IMAGE_FILE_HEADER {
  std::uint16_t NumberOfSections = 0;
  std::uint16_t SizeOfOptionalHeader = 0;
};

// The import directory's entry of the optional header's DataDirectory
// (IMAGE_DIRECTORY_ENTRY_IMPORT); its Size is never read.
struct IMAGE_DATA_DIRECTORY {
  std::uint32_t VirtualAddress = 0;
};

struct IMAGE_SECTION_HEADER {
  std::uint32_t VirtualSize = 0;
  std::uint32_t VirtualAddress = 0;
  std::uint32_t PointerToRawData = 0;
};

struct IMAGE_IMPORT_DESCRIPTOR {
  std::uint32_t TimeDateStamp = 0;
  std::uint32_t Name = 0;
};

}  // namespace pe

pe::IMAGE_DOS_HEADER ReadDosHeader(const ImageView& view);

// The import directory's entry in the optional header of the image whose
// signature is at `n`, where the optional header's Magic puts it: a PE32+
// image has 16 more bytes ahead of its data directories. A Magic that does
// not fit in the view is taken for PE32's, so that it never ends a listing
// that PE32's offsets would carry on.
pe::IMAGE_DATA_DIRECTORY ReadImportDirectory(const ImageView& view, std::uint32_t n);

// The file header of the image whose signature is at `n`; none where it
// does not fit in the view.
std::optional<pe::IMAGE_FILE_HEADER> TryReadFileHeader(const ImageView& view, std::uint32_t n);

// The file offset of the section table of that image, and of its section
// header `index`. Sums are modulo 2^32, as every offset in the walk.
std::uint32_t SectionTableOffset(std::uint32_t n, const pe::IMAGE_FILE_HEADER& file);
std::uint32_t SectionHeaderOffset(std::uint32_t n, const pe::IMAGE_FILE_HEADER& file,
                                  std::uint32_t index);

// The section headers themselves are read by the section table
// (image/sections.cpp), which alone asks them anything.

pe::IMAGE_IMPORT_DESCRIPTOR ReadImportDescriptor(const ImageView& view, std::uint32_t offset);

// SectionDelta: VirtualAddress minus PointerToRawData, modulo 2^32;
// subtracted from an RVA inside the section, it gives the RVA's file offset.
std::uint32_t SectionDelta(const pe::IMAGE_SECTION_HEADER& section);
