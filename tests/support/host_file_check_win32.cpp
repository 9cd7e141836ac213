// The Windows host's ways: a view is lost by an in-page error raised at its
// first byte, and what is held keeps writers out.
#include <windows.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/host_file_check.h"

void LoseTheViewAndRead(const HostFile& file, const std::string&) {
  const ImageView view = HostFileView(file);
  const ULONG_PTR fault[] = {0, reinterpret_cast<ULONG_PTR>(view.data)};
  RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 2, fault);
  ASSERT_NE(view.host, nullptr);
  EXPECT_NE(view.host->page_lost, 0);
  EXPECT_THROW(ReadU32(view, 0), ListingFailure);
}

// The view shares reading only, so while any handle or view of the file is
// left, it cannot be opened for writing.
void ExpectNothingHeld(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return;
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << path << " is still held";
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}
