// Win32 file services: CreateFileA, CreateFileMappingA, MapViewOfFile and
// CloseHandle.
//
// The share mode keeps writers out while the file is open, but a view can
// still fail to read: a network file that goes away, a removable disk pulled
// out. That raises EXCEPTION_IN_PAGE_ERROR on the reading instruction. While
// any view is open, a vectored handler puts zeroed memory in place of the
// view that faulted and raises that view's flag, which its reads test, so
// such a read fails like one outside the file rather than ending the
// process. Every other exception is passed on untouched.
#include <windows.h>

#include <cstdint>
#include <string>

#include "image/host_file.h"
#include "image/sysnative_path.h"

namespace {

void* g_handler = nullptr;

LONG CALLBACK OnInPageError(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode != EXCEPTION_IN_PAGE_ERROR || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  GuardedView* view = FindGuardedView(record->ExceptionInformation[1]);
  if (view == nullptr || view->page_lost != 0) return EXCEPTION_CONTINUE_SEARCH;
  // The view starts on an allocation boundary, so once it is unmapped the
  // same range can be committed afresh, and the faulting read retried there.
  // Between the two calls the range holds nothing: a read of this view on
  // another thread would fault there as an access violation, which is passed
  // on, and an allocation on another thread could take the range, which
  // makes VirtualAlloc fail and the fault be passed on. So a view is read on
  // one thread only, the one that opened it, as host_file.h says.
  void* start = reinterpret_cast<void*>(view->start.load());
  const SIZE_T size = view->end.load() - view->start.load();
  if (!UnmapViewOfFile(start) ||
      VirtualAlloc(start, size, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY) != start) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  view->page_lost = 1;
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The handler is in place while at least one view is guarded.
GuardedView* Guard(const void* data, std::size_t size) {
  GuardedView* view = ClaimGuardedView(data, size);
  if (view != nullptr && g_handler == nullptr) {
    g_handler = AddVectoredExceptionHandler(1, OnInPageError);
  }
  return view;
}

// Releases the view's memory: the mapped view, or the memory that took its
// place once it was lost.
void Unguard(GuardedView* view) {
  void* start = reinterpret_cast<void*>(view->start.load());
  const bool lost = view->page_lost != 0;
  ReleaseGuardedView(view);
  if (lost) {
    VirtualFree(start, 0, MEM_RELEASE);
  } else {
    UnmapViewOfFile(start);
  }
  if (GuardedViewCount() == 0 && g_handler != nullptr) {
    RemoveVectoredExceptionHandler(g_handler);
    g_handler = nullptr;
  }
}

HANDLE OpenForReading(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

#ifndef _WIN64
// The current folder, as an absolute path; empty if it cannot be had.
std::string CurrentFolder() {
  const DWORD size = GetCurrentDirectoryA(0, nullptr);
  std::string folder(size, '\0');
  const DWORD length = size == 0 ? 0 : GetCurrentDirectoryA(size, folder.data());
  folder.resize(length < size ? length : 0);
  return folder;
}
#endif

// Opens the file that `path` names. A 32-bit program on 64-bit Windows has
// its paths under System32 quietly sent to SysWOW64, which would list
// another file than the one named; so the redirection is off for this
// thread around the open. Where there is none to turn off (32-bit Windows),
// the open goes on as it is. The Sysnative alias exists only while the
// redirection is on, so an open that fails through it is tried once more
// with the redirection on (image/sysnative_path.h).
HANDLE OpenNamedFile(const char* path) {
#ifdef _WIN64
  return OpenForReading(path);
#else
  void* redirection = nullptr;
  if (Wow64DisableWow64FsRedirection(&redirection) == FALSE) return OpenForReading(path);
  HANDLE file = OpenForReading(path);
  Wow64RevertWow64FsRedirection(redirection);
  if (file == INVALID_HANDLE_VALUE && NamesSysnativeFolder(path, CurrentFolder())) {
    file = OpenForReading(path);
  }
  return file;
#endif
}

}  // namespace

std::optional<HostImage> OpenHostImage(const char* path) {
  HANDLE file = OpenNamedFile(path);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  // Empty files, directories and devices cannot be mapped.
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    CloseHandle(file);
    return std::nullopt;
  }
  // Not tested here: a view that could not be made has no data, and the
  // first read fails under the listing guard.
  void* data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  LARGE_INTEGER size{};
  if (data == nullptr || !GetFileSizeEx(file, &size)) size.QuadPart = 0;
  GuardedView* guard = nullptr;
  if (data != nullptr) {
    // A view was made, so its size fits the address space.
    guard = Guard(data, static_cast<std::size_t>(size.QuadPart));
    if (guard == nullptr) {
      UnmapViewOfFile(data);
      CloseHandle(mapping);
      CloseHandle(file);
      return std::nullopt;
    }
  }
  HostImage image;
  image.file = reinterpret_cast<std::intptr_t>(file);
  image.mapping = reinterpret_cast<std::intptr_t>(mapping);
  image.view = {static_cast<const std::byte*>(data), static_cast<std::uint64_t>(size.QuadPart),
                guard == nullptr ? nullptr : &guard->page_lost};
  image.guard = guard;
  return image;
}

void CloseHostImage(HostImage& image) {
  if (image.guard != nullptr) Unguard(image.guard);
  CloseHandle(reinterpret_cast<HANDLE>(image.mapping));
  CloseHandle(reinterpret_cast<HANDLE>(image.file));
  image = HostImage{};
}
