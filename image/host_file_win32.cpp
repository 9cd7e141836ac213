// Win32 file services: CreateFileA, CreateFileMappingA, MapViewOfFile and
// CloseHandle.
//
// The share mode keeps writers out while the file is open, but a view can
// still fail to read: a network file that goes away, a removable disk pulled
// out. That raises EXCEPTION_IN_PAGE_ERROR on the reading instruction. While
// a view is open, a vectored handler puts zeroed memory in its place and
// raises a flag that the view's reads test, so such a read fails like one
// outside the file rather than ending the process.
#include <windows.h>

#include <csignal>
#include <cstdint>

#include "image/host_file.h"

namespace {

void* g_view = nullptr;
std::uint64_t g_view_size = 0;
void* g_handler = nullptr;
volatile std::sig_atomic_t g_page_lost = 0;

LONG CALLBACK OnInPageError(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode != EXCEPTION_IN_PAGE_ERROR || record->NumberParameters < 2 ||
      g_view == nullptr || g_page_lost != 0) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(g_view);
  const std::uintptr_t address = record->ExceptionInformation[1];
  if (address < start || address - start >= g_view_size) return EXCEPTION_CONTINUE_SEARCH;
  // The view starts on an allocation boundary, so once it is unmapped the
  // same range can be committed afresh, and the faulting read retried there.
  const auto size = static_cast<SIZE_T>(g_view_size);
  if (!UnmapViewOfFile(g_view) ||
      VirtualAlloc(g_view, size, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY) != g_view) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  g_page_lost = 1;
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

std::optional<HostImage> OpenHostImage(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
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
  g_view = data;
  g_view_size = static_cast<std::uint64_t>(size.QuadPart);
  g_page_lost = 0;
  g_handler = AddVectoredExceptionHandler(1, OnInPageError);
  HostImage image;
  image.file = reinterpret_cast<std::intptr_t>(file);
  image.mapping = reinterpret_cast<std::intptr_t>(mapping);
  image.view = {static_cast<const std::byte*>(data), g_view_size, &g_page_lost};
  return image;
}

void CloseHostImage(HostImage& image) {
  if (g_handler != nullptr) RemoveVectoredExceptionHandler(g_handler);
  g_handler = nullptr;
  if (g_view != nullptr) {
    if (g_page_lost != 0) {
      VirtualFree(g_view, 0, MEM_RELEASE);
    } else {
      UnmapViewOfFile(g_view);
    }
  }
  g_view = nullptr;
  g_page_lost = 0;
  CloseHandle(reinterpret_cast<HANDLE>(image.mapping));
  CloseHandle(reinterpret_cast<HANDLE>(image.file));
  image = HostImage{};
}
