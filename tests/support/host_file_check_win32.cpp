// The Windows host's ways: a view is lost by an in-page error raised at its
// first byte, a file is changed by its times, and what is held keeps writers
// out and shows in the handles, the address space and the process heap.
#include <windows.h>

#include <cstdint>
#include <cstring>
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

namespace {

// The regions of this address space that are views of files, and those
// that are read-only memory of the program's own (what takes a lost view's
// place), counted by the allocation each belongs to.
struct Regions {
  std::int64_t views = 0;
  std::int64_t read_only_private = 0;
};

Regions CountRegions() {
  Regions regions;
  MEMORY_BASIC_INFORMATION region{};
  void* last_allocation = nullptr;
  for (const char* at = nullptr;
       VirtualQuery(at, &region, sizeof region) == sizeof region && region.RegionSize != 0;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State != MEM_COMMIT || region.AllocationBase == last_allocation) continue;
    last_allocation = region.AllocationBase;
    if (region.Type == MEM_MAPPED) ++regions.views;
    if (region.Type == MEM_PRIVATE && region.Protect == PAGE_READONLY) {
      ++regions.read_only_private;
    }
  }
  return regions;
}

// The blocks in use on the process heap, where the system keeps each
// vectored handler that is added.
std::int64_t ProcessHeapBlocks() {
  const HANDLE heap = GetProcessHeap();
  std::int64_t blocks = 0;
  if (!HeapLock(heap)) return -1;
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry)) {
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) ++blocks;
  }
  HeapUnlock(heap);
  return blocks;
}

// The view of `image`: the one committed view of a file whose bytes begin
// as the image's do.
const void* FindView(const Bytes& image) {
  MEMORY_BASIC_INFORMATION region{};
  for (const char* at = nullptr;
       VirtualQuery(at, &region, sizeof region) == sizeof region && region.RegionSize != 0;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_MAPPED &&
        region.RegionSize >= image.size() && (region.Protect & PAGE_READONLY) != 0 &&
        std::memcmp(region.BaseAddress, image.data(), image.size()) == 0) {
      return region.BaseAddress;
    }
  }
  return nullptr;
}

// The handles open in this process, found by trying each value a handle
// can have (multiples of 4) until a long run of them is no handle: wine's
// GetProcessHandleCount always says 0, and it gives the lowest free value to
// each new handle, so the open ones lie together at the bottom.
std::int64_t OpenHandles() {
  std::int64_t open = 0;
  DWORD flags = 0;
  for (std::uintptr_t value = 4, unused = 0; unused < 4096; value += 4) {
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++open;
      unused = 0;
    } else {
      ++unused;
    }
  }
  return open;
}

}  // namespace

Holdings WhatTheProcessHolds() {
  DWORD handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles);
  const Regions regions = CountRegions();
  return {
      {"handles by count", handles},
      {"handles open", OpenHandles()},
      {"views", regions.views},
      {"read-only memory of its own", regions.read_only_private},
      {"process heap blocks", ProcessHeapBlocks()},
  };
}

void LoseTheViewBeingListed(const std::string&, const Bytes& image) {
  const void* view = FindView(image);
  ASSERT_NE(view, nullptr) << "no view of the image is open";
  const ULONG_PTR fault[] = {0, reinterpret_cast<ULONG_PTR>(view)};
  RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 2, fault);
}

void ChangeTheFileBeingListed(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // A time that no write of the file made: a day before now.
  ULARGE_INTEGER earlier{};
  earlier.LowPart = now.dwLowDateTime;
  earlier.HighPart = now.dwHighDateTime;
  earlier.QuadPart -= ULONGLONG{864000000000};
  const FILETIME written = {earlier.LowPart, earlier.HighPart};
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
  CloseHandle(file);
}
