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

// Raises the exception that the record describes, all its parameters as
// they stand, whatever their count says (RaiseException copies only as many
// as the count): ntdll's RtlRaiseException, which no header of mingw's
// declares, nor every import library of its exports.
void RaiseRecord(EXCEPTION_RECORD& record) {
  using RaiseFunction = void(WINAPI*)(PEXCEPTION_RECORD);
  static const auto raise = reinterpret_cast<RaiseFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlRaiseException")));
  ASSERT_NE(raise, nullptr);
  raise(&record);
}

// The section header record and the system headers' one of the same name
// live side by side in one file.
static_assert(!std::is_same_v<pe::IMAGE_SECTION_HEADER, ::IMAGE_SECTION_HEADER>);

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
const EXCEPTION_RECORD* g_raised = nullptr;
DWORD g_passed_on = 0;
LONG CALLBACK SeeWhatIsPassedOn(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (g_raised == nullptr || record->ExceptionCode != g_raised->ExceptionCode ||
      record->NumberParameters != g_raised->NumberParameters ||
      record->ExceptionInformation[1] != g_raised->ExceptionInformation[1]) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  g_passed_on = record->ExceptionCode;
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Raises `code` for `address`, as a faulting access there would; `access`
// is the first parameter, for an access violation the kind of access (0 a
// read, 1 a write, 8 an execution). With `parameters` of 1, the record
// still holds the address, but says that it has only the first.
void Raise(DWORD code, ULONG_PTR address, ULONG_PTR access = 0, DWORD parameters = 2) {
  EXCEPTION_RECORD fault{};
  fault.ExceptionCode = code;
  fault.ExceptionAddress = reinterpret_cast<void*>(&Raise);
  fault.NumberParameters = parameters;
  fault.ExceptionInformation[0] = access;
  fault.ExceptionInformation[1] = address;
  g_raised = &fault;
  RaiseRecord(fault);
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
    DWORD parameters = 2;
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
      // No address, as the count says, though the record holds one.
      {"a read's access violation inside the view, with one parameter", EXCEPTION_ACCESS_VIOLATION,
       0, false, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostFile* image = OpenHostFile(path.c_str());
    ASSERT_NE(image, nullptr);
    const ImageView view = HostFileView(*image);
    const auto start = reinterpret_cast<ULONG_PTR>(view.data);
    const auto end = start + static_cast<ULONG_PTR>(view.size);
    g_passed_on = 0;
    const ULONG_PTR address = c.at_the_end ? end : c.before ? start - 1 : start + 0x40;
    Raise(c.code, address, c.access, c.parameters);
    if (c.taken) {
      EXPECT_EQ(g_passed_on, 0u) << "the guard's own exception went on down the list";
      EXPECT_NE(view.host->page_lost, 0);
      EXPECT_THROW(ReadU32(view, 0x3C), ListingFailure);
      EXPECT_EQ(view.data[0x3C], std::byte{0}) << "the view now reads zeros";
      // A second fault in the view, once its page is lost, is none of the
      // guard's: the zeros that took the view's place cannot fail a read.
      Raise(c.code, address, c.access, c.parameters);
      EXPECT_EQ(g_passed_on, c.code) << "a second fault in a lost view was taken";
      EXPECT_EQ(view.data[0x3C], std::byte{0});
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

// How often a handler that the program added saw an in-page error of the
// view at `g_watched`, before it went on down the list.
ULONG_PTR g_watched = 0;
int g_seen_first = 0;
LONG CALLBACK SeeFirst(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode == EXCEPTION_IN_PAGE_ERROR && record->NumberParameters >= 2 &&
      record->ExceptionInformation[1] == g_watched) {
    ++g_seen_first;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// The guard's handler is added with the view, and not again by an open that
// fails while the view is open: a handler that the program puts at the head
// of the list in between still runs before the guard's. Once the view is
// closed, a fault where it was goes on down the list.
TEST(HostFileTest, TheGuardIsAddedOnceWhileTheViewIsOpen) {
  const std::string path = WriteFile(ImageImporting({"A.dll"})).string();
  void* last_handler = AddVectoredExceptionHandler(0, SeeWhatIsPassedOn);
  HostFile* file = OpenHostFile(path.c_str());
  void* first_handler = AddVectoredExceptionHandler(1, SeeFirst);
  EXPECT_EQ(OpenHostFile(path.c_str()), nullptr);
  ASSERT_TRUE(file != nullptr && last_handler != nullptr && first_handler != nullptr);
  const ImageView view = HostFileView(*file);
  const auto start = reinterpret_cast<ULONG_PTR>(view.data);
  g_watched = start + 0x40;
  g_seen_first = 0;
  g_passed_on = 0;
  Raise(EXCEPTION_IN_PAGE_ERROR, start + 0x40);
  EXPECT_EQ(g_seen_first, 1) << "a handler added after the view ran after the guard";
  EXPECT_NE(view.host->page_lost, 0) << "the guard did not take the fault";
  EXPECT_EQ(g_passed_on, 0u);
  CloseHostFile(*file);
  RemoveVectoredExceptionHandler(first_handler);
  Raise(EXCEPTION_IN_PAGE_ERROR, start + 0x40);
  EXPECT_EQ(g_passed_on, DWORD{EXCEPTION_IN_PAGE_ERROR}) << "no view is open";
  RemoveVectoredExceptionHandler(last_handler);
  ExpectTheNextViewStartsAfresh(path);
}

}  // namespace
