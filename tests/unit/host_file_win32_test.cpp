// This host's file services on Windows: what opens, what does not, the share
// mode that keeps writers out, and which exceptions the view's guard takes.
#include <windows.h>

#include <filesystem>
#include <type_traits>

#include <gtest/gtest.h>

#include "image/host/host_file.h"
#include "image/sections.h"
#include "tests/support/host_file_check.h"
#include "tests/support/pe_builder.h"
#include "tests/support/scratch.h"

namespace {

// The section header record and the system headers' one of the same name
// live side by side in one file.
static_assert(!std::is_same_v<kelvarin::IMAGE_SECTION_HEADER, ::IMAGE_SECTION_HEADER>);

TEST(HostFileTest, OnlyNonEmptyFilesOpenAndAFailedOpenLeavesNothing) {
  const std::filesystem::path dir = ScratchDir();
  for (const std::string& path : {std::string(), (dir / "missing.exe").string(), dir.string(),
                                  WriteFile({}, "empty.exe").string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(OpenHostFile(path.c_str()), nullptr);
    ExpectNothingHeld(path);
  }
  HostFile* image = OpenHostFile(WriteFile({1, 2, 3}).string().c_str());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(HostFileView(*image).size, 3u);
  EXPECT_EQ(ReadU16(HostFileView(*image), 1), 0x0302);
  CloseHostFile(*image);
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
    HostFile* image = OpenHostFile(path.c_str());
    EXPECT_EQ(image != nullptr, access == GENERIC_READ);
    if (image) CloseHostFile(*image);
    CloseHandle(other);
  }
}

// The exception raised by hand that reaches the end of the handler list,
// seen by a handler that runs after the guard's; execution then goes on
// after RaiseException. Any other exception (C++ throws are exceptions too
// on 64-bit Windows) goes its usual way.
const ULONG_PTR* g_raised = nullptr;
DWORD g_passed_on = 0;
LONG CALLBACK SeeWhatIsPassedOn(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (g_raised == nullptr || record->NumberParameters != 2 ||
      record->ExceptionInformation[1] != g_raised[1]) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  g_passed_on = record->ExceptionCode;
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Raises `code` for `address`, as a faulting access there would; `access`
// is the first parameter, for an access violation the kind of access (0 a
// read, 1 a write, 8 an execution).
void Raise(DWORD code, ULONG_PTR address, ULONG_PTR access = 0) {
  const ULONG_PTR fault[] = {access, address};
  g_raised = fault;
  RaiseException(code, 0, 2, fault);
  g_raised = nullptr;
}

// A page of the view that cannot be read (its network share gone, say)
// raises an in-page error on the reading instruction; under wine, a page of
// a file that a Linux process cut raises an access violation of a read.
// Raised here by hand. The guard takes only those two, inside the view:
// from then on every read of the view fails instead of the process dying.
// Anything else goes on down the handler list with the view as it was.
TEST(HostFileTest, TheGuardTakesOnlyAFailedReadInsideTheView) {
  const std::string path = WriteFile(ImageImporting({"A.dll"})).string();
  void* last_handler = AddVectoredExceptionHandler(0, SeeWhatIsPassedOn);
  ASSERT_NE(last_handler, nullptr);
  const struct {
    const char* what;
    DWORD code;
    ULONG_PTR access;
    bool at_the_end;  // else 0x40 into the view, or just before it with `before`
    bool before;
    bool taken;
  } cases[] = {
      {"an in-page error inside the view", EXCEPTION_IN_PAGE_ERROR, 0, false, false, true},
      {"a read's access violation inside the view", EXCEPTION_ACCESS_VIOLATION, 0, false, false,
       true},
      {"a write's access violation inside the view", EXCEPTION_ACCESS_VIOLATION, 1, false, false,
       false},
      {"an execution's access violation inside the view", EXCEPTION_ACCESS_VIOLATION, 8, false,
       false, false},
      {"an in-page error just before the view", EXCEPTION_IN_PAGE_ERROR, 0, false, true, false},
      {"an in-page error at the view's end", EXCEPTION_IN_PAGE_ERROR, 0, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostFile* image = OpenHostFile(path.c_str());
    ASSERT_NE(image, nullptr);
    const ImageView view = HostFileView(*image);
    const auto start = reinterpret_cast<ULONG_PTR>(view.data);
    const auto end = start + static_cast<ULONG_PTR>(view.size);
    g_passed_on = 0;
    Raise(c.code, c.at_the_end ? end : c.before ? start - 1 : start + 0x40, c.access);
    if (c.taken) {
      EXPECT_EQ(g_passed_on, 0u) << "the guard's own exception went on down the list";
      EXPECT_NE(view.host->page_lost, 0);
      EXPECT_THROW(ReadU32(view, 0x3C), ListingFailure);
      EXPECT_EQ(view.data[0x3C], std::byte{0}) << "the view now reads zeros";
    } else {
      EXPECT_EQ(g_passed_on, c.code);
      EXPECT_EQ(view.host->page_lost, 0);
      EXPECT_EQ(ReadU32(view, 0x3C), 0x80u) << "the view is intact";
    }
    CloseHostFile(*image);
    ExpectNothingHeld(path);
  }
  RemoveVectoredExceptionHandler(last_handler);
  ExpectTheNextViewStartsAfresh(path);
}

}  // namespace
