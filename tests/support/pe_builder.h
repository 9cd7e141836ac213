// Builds small PE images from a few fields, for tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_view.h"

using Bytes = std::vector<std::uint8_t>;

// The PE/COFF layout as the tests write it, from the format's own
// description. The product keeps its own (image/pe_headers.h); the two are
// not shared, so that a wrong offset in one shows against the other.
namespace test_pe {
inline constexpr std::uint32_t kLfanew = 0x3C;  // in the DOS header
// From N, the file offset of the PE signature.
inline constexpr std::uint32_t kMachine = 0x04;
inline constexpr std::uint32_t kNumberOfSections = 0x06;
inline constexpr std::uint32_t kSizeOfOptionalHeader = 0x14;
inline constexpr std::uint32_t kOptionalHeader = 0x18;  // its Magic
inline constexpr std::uint32_t kImportRvaPe32 = 0x80;
inline constexpr std::uint32_t kImportRvaPe32Plus = 0x90;  // LoaderFlags' place in PE32
inline constexpr std::uint16_t kSizeOfOptionalHeaderPe32 = 0xE0;
inline constexpr std::uint16_t kSizeOfOptionalHeaderPe32Plus = 0xF0;
// IMAGE_SECTION_HEADER, from its start.
inline constexpr std::uint32_t kSectionHeaderSize = 40;
inline constexpr std::uint32_t kVirtualSize = 0x08;
inline constexpr std::uint32_t kVirtualAddress = 0x0C;
inline constexpr std::uint32_t kPointerToRawData = 0x14;
// IMAGE_IMPORT_DESCRIPTOR, from its start.
inline constexpr std::uint32_t kDescriptorSize = 20;
inline constexpr std::uint32_t kTimeDateStamp = 0x04;
inline constexpr std::uint32_t kName = 0x0C;
}  // namespace test_pe

// Little-endian stores at a file offset; the buffer grows to fit.
void Put16(Bytes& bytes, std::uint32_t offset, std::uint16_t value);
void Put32(Bytes& bytes, std::uint32_t offset, std::uint32_t value);
// Stores `text` and its terminating NUL.
void PutText(Bytes& bytes, std::uint32_t offset, std::string_view text);

ImageView ViewOf(const Bytes& bytes);

struct TestSection {
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t pointer_to_raw_data = 0;
};

struct TestDescriptor {
  std::uint32_t original_first_thunk = 0;
  std::uint32_t time_date_stamp = 0;
  std::uint32_t forwarder_chain = 0;
  std::uint32_t name = 0;
  std::uint32_t first_thunk = 0;
};

inline constexpr std::uint16_t kPe32 = 0x10B;
inline constexpr std::uint16_t kPe32Plus = 0x20B;

// The headers the walk reads: e_lfanew, the file header's two counts, the
// optional header's Magic and import directory RVA (at the place its layout
// puts it), and the section table.
struct TestHeaders {
  std::uint32_t e_lfanew = 0x80;
  std::uint16_t magic = kPe32;
  std::uint32_t import_rva = 0;
  std::vector<TestSection> sections;
};

// Writes the headers into `bytes` and returns the file offset of the section
// table.
std::uint32_t PutHeaders(Bytes& bytes, const TestHeaders& headers);

// Where the headers in `bytes` put what the walk reads: N, whether the
// optional header is PE32+'s, the import directory's RVA (the offset of the
// field, at the place that layout has it) and the section table.
struct HeadersAt {
  std::uint32_t n = 0;
  bool pe32_plus = false;
  std::uint32_t import_rva_at = 0;
  std::uint32_t section_table = 0;
  std::uint16_t number_of_sections = 0;
};
HeadersAt HeadersOf(const Bytes& bytes);

// Sets the import directory's RVA, where the headers in `bytes` put it.
void PutImportRva(Bytes& bytes, std::uint32_t rva);

// Writes section header `index` of the table that the headers in `bytes`
// place, whatever their NumberOfSections says.
void PutSection(Bytes& bytes, std::uint32_t index, const TestSection& section);

// Writes descriptors from `offset` on, each 20 bytes; adds no terminator.
void PutDescriptors(Bytes& bytes, std::uint32_t offset, const std::vector<TestDescriptor>& table);

// A well-formed image: a .text section and an .idata section at RVA 0x2000
// (file offset 0x400) that holds the import directory and then the names.
// Its layout is fixed so that tests can patch it.
inline constexpr std::uint32_t kIdataRva = 0x2000;
inline constexpr std::uint32_t kIdataFileOffset = 0x400;
inline constexpr std::uint32_t kIdataDelta = kIdataRva - kIdataFileOffset;
inline constexpr std::uint32_t kTestImageSize = 0x1000;
Bytes ImageImporting(const std::vector<std::string>& names, std::uint16_t magic = kPe32);
