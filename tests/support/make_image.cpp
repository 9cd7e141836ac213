// Writes test images to files, for the fuzzer's seed corpus and the
// benchmarks:
//   kelvarin_make_image seeds DIR          images of many shapes, real ones too
//   kelvarin_make_image long-table N FILE  N descriptors, then a sparse tail
//   kelvarin_make_image importing FILE [NAME...]
//                                          a well-formed image importing these
//                                          modules, each name's bytes as given
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/pe_builder.h"
#include "tests/support/real_images.h"

namespace {

void Save(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

int Seeds(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  Save(dir / "pe32", ImageImporting({"KERNEL32.dll", "USER32.dll", "msvcrt.dll"}));
  Save(dir / "pe32plus", ImageImporting({"KERNEL32.dll", "ntdll.dll"}, kPe32Plus));
  Save(dir / "empty-table", ImageImporting({}));
  Bytes bound = ImageImporting({"A.dll", "", "B.dll"});
  Put32(bound, kIdataFileOffset + 4, 0xFFFFFFFF);
  Save(dir / "bound-and-empty-name", bound);
  Bytes elsewhere = ImageImporting({"IDATA.dll", "x"});
  PutHeaders(elsewhere, {.import_rva = kIdataRva,
                         .sections = {{0x1000, 0x100, 0x200},
                                      {kIdataRva, 0x200, kIdataFileOffset},
                                      {0x5000, 0x100, 0xA00}}});
  Put32(elsewhere, kIdataFileOffset + 20 + 0x0C, 0x5010);
  PutText(elsewhere, 0xA10, "RDATA.dll");
  Save(dir / "names-elsewhere", elsewhere);
  // Names as bytes, not text: not UTF-8, a carriage return, and UTF-8.
  Save(dir / "names-not-utf8", ImageImporting({"\xFF\xFE"
                                               "A\r",
                                               "\x80.dll", "caf\xC3\xA9.dll"}));
  std::string missing;
  for (const RealImage& image : RealImages(missing)) {
    std::filesystem::copy_file(image.path, dir / image.path.filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  if (!missing.empty()) std::fprintf(stderr, "not built: %s\n", missing.c_str());
  return 0;
}

// One section holds everything; every descriptor names the same module.
int LongTable(unsigned long count, const std::filesystem::path& path) {
  const std::uint32_t table = 0x400;
  const auto name = static_cast<std::uint32_t>(table + 20 * (count + 1));
  Bytes bytes;
  PutHeaders(bytes, {.import_rva = table, .sections = {{0, 0xFFFFFF00, 0}}});
  PutText(bytes, name, "KERNEL32.dll");
  for (std::uint32_t d = table; d < name - 20; d += 20) {
    Put32(bytes, d + 0x0C, name);
  }
  Save(path, bytes);
  // A sparse tail, as large again as the table, that the walk never reads.
  std::filesystem::resize_file(path, bytes.size() * 2);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "seeds" && argc == 3) return Seeds(argv[2]);
  if (mode == "long-table" && argc == 4)
    return LongTable(std::strtoul(argv[2], nullptr, 10), argv[3]);
  if (mode == "importing" && argc >= 3) {
    Save(argv[2], ImageImporting(std::vector<std::string>(argv + 3, argv + argc)));
    return 0;
  }
  std::fprintf(
      stderr,
      "usage: kelvarin_make_image seeds DIR | long-table N FILE | importing FILE [NAME...]\n");
  return 2;
}
