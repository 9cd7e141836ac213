/*
 * Writes PE headers, import descriptors and names into a byte buffer, and finds the headers'
 * fields again from the bytes themselves. PutImportRva and PutSection take their places from
 * HeadersOf, so e_lfanew, the optional header's size and its Magic must be stored before either is
 * called. ImageImporting combines these steps into a whole image.
 */
#include "tests/support/pe_builder.h"

namespace {

// Only grows, filling with zeros. `end` is 64 bits wide so that an offset near the top of the
// 32-bit range does not wrap: 0xFFFFFFFF + 4 stays 0x100000003.
void Fit(Bytes& bytes, std::uint64_t end) {
  if (bytes.size() < end) bytes.resize(static_cast<std::size_t>(end));
}

}  // namespace

void Put16(Bytes& bytes, std::uint32_t offset, std::uint16_t value) {
  Fit(bytes, std::uint64_t{offset} + 2);
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(Bytes& bytes, std::uint32_t offset, std::uint32_t value) {
  Fit(bytes, std::uint64_t{offset} + 4);
  // Lowest byte first: 0x00004550 is stored as 50 45 00 00.
  for (std::uint32_t i = 0; i < 4; ++i)
    bytes[offset + i] = static_cast<std::uint8_t>(value >> 8 * i);
}

void PutText(Bytes& bytes, std::uint32_t offset, std::string_view text) {
  Fit(bytes, std::uint64_t{offset} + text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i)
    bytes[offset + i] = static_cast<std::uint8_t>(text[i]);
  bytes[offset + text.size()] = 0;
}

// Passes a pointer into the vector's storage, which a later Put may move by growing the buffer.
ImageView ViewOf(const Bytes& bytes) {
  return {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()};
}

std::uint32_t PutHeaders(Bytes& bytes, const TestHeaders& headers) {
  using namespace test_pe;
  const std::uint32_t n = headers.e_lfanew;
  const bool plus = headers.magic == kPe32Plus;
  Put32(bytes, kLfanew, n);
  Put16(bytes, 0, 0x5A4D);      // "MZ", for the other tools that read these images
  Put32(bytes, n, 0x00004550);  // "PE\0\0"
  Put16(bytes, n + kNumberOfSections, static_cast<std::uint16_t>(headers.sections.size()));
  // This size places the section table. With e_lfanew at 0x80 the table starts at 0x80 + 0x18 +
  // 0xE0 = 0x178 for PE32, and at 0x188 for PE32+.
  Put16(bytes, n + kSizeOfOptionalHeader,
        plus ? kSizeOfOptionalHeaderPe32Plus : kSizeOfOptionalHeaderPe32);
  Put16(bytes, n + kOptionalHeader, headers.magic);
  PutImportRva(bytes, headers.import_rva);
  for (std::size_t i = 0; i < headers.sections.size(); ++i) {
    PutSection(bytes, static_cast<std::uint32_t>(i), headers.sections[i]);
  }
  return HeadersOf(bytes).section_table;
}

HeadersAt HeadersOf(const Bytes& bytes) {
  using namespace test_pe;
  const auto u16 = [&](std::uint32_t at) {
    // at() throws std::out_of_range where the headers point past the buffer.
    return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
  };
  HeadersAt at;
  at.n = static_cast<std::uint32_t>(u16(kLfanew) | u16(kLfanew + 2) << 16);
  // Any Magic but PE32+'s is laid out as PE32, here and in PutHeaders.
  at.pe32_plus = u16(at.n + kOptionalHeader) == kPe32Plus;
  at.import_rva_at = at.n + (at.pe32_plus ? kImportRvaPe32Plus : kImportRvaPe32);
  at.section_table = at.n + kOptionalHeader + u16(at.n + kSizeOfOptionalHeader);
  at.number_of_sections = u16(at.n + kNumberOfSections);
  return at;
}

void PutImportRva(Bytes& bytes, std::uint32_t rva) {
  Put32(bytes, HeadersOf(bytes).import_rva_at, rva);
}

void PutSection(Bytes& bytes, std::uint32_t index, const TestSection& section) {
  using namespace test_pe;
  const std::uint32_t header = HeadersOf(bytes).section_table + kSectionHeaderSize * index;
  Put32(bytes, header + kVirtualSize, section.virtual_size);
  Put32(bytes, header + kVirtualAddress, section.virtual_address);
  Put32(bytes, header + kPointerToRawData, section.pointer_to_raw_data);
}

void PutDescriptors(Bytes& bytes, std::uint32_t offset, const std::vector<TestDescriptor>& table) {
  using namespace test_pe;
  for (const TestDescriptor& d : table) {
    Put32(bytes, offset + 0x00, d.original_first_thunk);
    Put32(bytes, offset + kTimeDateStamp, d.time_date_stamp);
    Put32(bytes, offset + 0x08, d.forwarder_chain);
    Put32(bytes, offset + kName, d.name);
    Put32(bytes, offset + 0x10, d.first_thunk);
    offset += kDescriptorSize;
  }
}

Bytes ImageImporting(const std::vector<std::string>& names, std::uint16_t magic) {
  // The zero fill also serves as the terminating descriptor, which PutDescriptors does not write.
  Bytes bytes(kTestImageSize, 0);
  PutHeaders(bytes, {.magic = magic,
                     .import_rva = kIdataRva,
                     .sections = {{0x1000, 0x100, 0x200}, {kIdataRva, 0x800, kIdataFileOffset}}});
  // Room for the descriptors and their terminator, then the names.
  std::uint32_t name_rva =
      kIdataRva + test_pe::kDescriptorSize * static_cast<std::uint32_t>(names.size() + 1);
  std::vector<TestDescriptor> table;
  for (const std::string& name : names) {
    // For two names the first RVA is 0x2000 + 3 * 20 = 0x203C. Taking off kIdataDelta, 0x1C00,
    // gives its file offset, 0x43C.
    table.push_back({.name = name_rva});
    PutText(bytes, name_rva - kIdataDelta, name);
    name_rva += static_cast<std::uint32_t>(name.size() + 1);
  }
  PutDescriptors(bytes, kIdataFileOffset, table);
  return bytes;
}
