// The PE/COFF records that the walk reads, with only the fields that it
// reads, named as the format names them, and the reads that fill them from
// the view. Each read takes its fields in the order written here.
#pragma once

#include <cstdint>
#include <optional>

#include "image/image_view.h"

// In a namespace of their own, so that they never meet the Windows headers'
// types of the same names.
namespace kelvarin {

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

}  // namespace kelvarin

kelvarin::IMAGE_DOS_HEADER ReadDosHeader(const ImageView& view);

// The import directory's entry in the optional header of the image whose
// signature is at `n`, where the optional header's Magic puts it: a PE32+
// image has 16 more bytes ahead of its data directories. A Magic that does
// not fit in the view is taken for PE32's, so that it never ends a listing
// that PE32's offsets would carry on.
kelvarin::IMAGE_DATA_DIRECTORY ReadImportDirectory(const ImageView& view, std::uint32_t n);

// The file header of the image whose signature is at `n`; none where it
// does not fit in the view.
std::optional<kelvarin::IMAGE_FILE_HEADER> TryReadFileHeader(const ImageView& view,
                                                             std::uint32_t n);

// The file offset of section header `index` of that image. Sums are modulo
// 2^32, as every offset in the walk.
std::uint32_t SectionHeaderOffset(std::uint32_t n, const kelvarin::IMAGE_FILE_HEADER& file,
                                  std::uint32_t index);

// The section header at `offset`; none where it does not fit in the view.
std::optional<kelvarin::IMAGE_SECTION_HEADER> TryReadSectionHeader(const ImageView& view,
                                                                   std::uint32_t offset);

kelvarin::IMAGE_IMPORT_DESCRIPTOR ReadImportDescriptor(const ImageView& view, std::uint32_t offset);

// SectionDelta: VirtualAddress minus PointerToRawData, modulo 2^32;
// subtracted from an RVA inside the section, it gives the RVA's file offset.
std::uint32_t SectionDelta(const kelvarin::IMAGE_SECTION_HEADER& section);
