// This host's file services on Windows: what opens, what does not, and the
// share mode that keeps writers out.
#include <windows.h>

#include <gtest/gtest.h>

#include "image/host_file.h"
#include "tests/host_file_check.h"
#include "tests/pe_builder.h"
#include "tests/scratch.h"

namespace {

TEST(HostFileTest, OnlyNonEmptyFilesOpen) {
  const std::filesystem::path dir = ScratchDir();
  for (const std::string& path : {std::string(), (dir / "missing.exe").string(), dir.string(),
                                  WriteFile({}, "empty.exe").string()}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(OpenHostImage(path.c_str()).has_value());
  }
  std::optional<HostImage> image = OpenHostImage(WriteFile({1, 2, 3}).string().c_str());
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->view.size, 3u);
  EXPECT_EQ(ReadU16(image->view, 1), 0x0302);
  CloseHostImage(*image);
}

// Another handle that writes keeps the file from opening; one that only
// reads, sharing reading, does not.
TEST(HostFileTest, OpensOnlyWhileNoOneWrites) {
  const std::string path = WriteFile(ImageImporting({"A.dll"})).string();
  for (const DWORD access : {DWORD{GENERIC_WRITE}, DWORD{GENERIC_READ}}) {
    SCOPED_TRACE(access == GENERIC_WRITE ? "held for writing" : "held for reading");
    HANDLE other = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    std::optional<HostImage> image = OpenHostImage(path.c_str());
    EXPECT_EQ(image.has_value(), access == GENERIC_READ);
    if (image) CloseHostImage(*image);
    CloseHandle(other);
  }
}

// A page of the view that cannot be read (its network share gone, say)
// raises an in-page error on the reading instruction. Raised here by hand at
// an address in the view: the host puts zeros in the view's place, and from
// then on every read of the view fails instead of the process dying.
TEST(HostFileTest, AnInPageErrorInTheViewFailsTheReads) {
  const std::string path = WriteFile(ImageImporting({"A.dll"})).string();
  std::optional<HostImage> image = OpenHostImage(path.c_str());
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(ReadU32(image->view, 0x3C), 0x80u);
  const ULONG_PTR fault[] = {0, reinterpret_cast<ULONG_PTR>(image->view.data) + 0x40};
  RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 2, fault);
  ASSERT_NE(image->view.page_lost, nullptr);
  EXPECT_NE(*image->view.page_lost, 0);
  EXPECT_THROW(ReadU32(image->view, 0x3C), ListingFailure);
  EXPECT_EQ(image->view.data[0x3C], std::byte{0}) << "the view now reads zeros";
  CloseHostImage(*image);
  ExpectTheNextViewStartsAfresh(path);
}

}  // namespace
