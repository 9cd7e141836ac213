// Builds small PE images from a few fields, for tests and fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_view.h"

using Bytes = std::vector<std::uint8_t>;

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
