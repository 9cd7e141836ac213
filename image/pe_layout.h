// Where the PE/COFF fields that the walk reads lie (image/pe_headers.h reads
// them into records).
#pragma once

#include <cstdint>

namespace pe {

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

// The file offset of the section table of the image whose signature is at n.
// Sums are modulo 2^32, as every offset in the walk.
inline std::uint32_t SectionTable(std::uint32_t n, std::uint16_t size_of_optional_header) {
  return n + kOptionalHeader + size_of_optional_header;
}

}  // namespace pe
