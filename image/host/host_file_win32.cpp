// Win32 file services: CreateFileA, CreateFileMappingA, MapViewOfFile and
// CloseHandle, with a vectored handler that turns a read failed inside the
// view into a lost page (see doc/design.md, sections "How each host loses a
// page" and "A file changed while it is read").
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "image/host/host_file.h"
#include "image/host/sysnative_path.h"

// The open file: its handle, its mapping, the view of it (or the memory
// that took the view's place once it was lost), and the file's size and
// change time at the open.
struct HostFile : ViewHost {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mapping = nullptr;
  void* data = nullptr;
  LONGLONG size = 0;
  LONGLONG changed = 0;
};

namespace {

// The one file open at a time. The handler is in place exactly while its
// view is, and compares a faulting address with the view's range, which
// stays as it is from the open to the close.
HostFile g_file;
void* g_handler = nullptr;
// Taken by an open, on whichever thread, and given back by the close: an
// open that finds it taken is busy and leaves the record alone.
std::atomic_flag g_file_taken = ATOMIC_FLAG_INIT;

// Whether the exception is a read that failed on a page: an in-page error,
// or an access violation of a read (the first parameter 0; 1 is a write and
// 8 an execution, which no read of a view makes).
bool IsAFailedRead(const EXCEPTION_RECORD* record) {
  if (record->NumberParameters < 2) return false;
  return record->ExceptionCode == EXCEPTION_IN_PAGE_ERROR ||
         (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
          record->ExceptionInformation[0] == 0);
}

LONG CALLBACK OnFailedRead(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (!IsAFailedRead(record)) return EXCEPTION_CONTINUE_SEARCH;
  const ULONG_PTR address = record->ExceptionInformation[1];
  const auto start = reinterpret_cast<ULONG_PTR>(g_file.data);
  const auto size = static_cast<ULONG_PTR>(g_file.size);
  if (address - start >= size || g_file.page_lost != 0) return EXCEPTION_CONTINUE_SEARCH;
  // The view starts on an allocation boundary, so once it is unmapped the
  // same range can be committed afresh, and the faulting read retried there;
  // why that holds only with one thread, see doc/design.md, section "One
  // file at a time".
  if (!UnmapViewOfFile(g_file.data) ||
      VirtualAlloc(g_file.data, size, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY) != g_file.data) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  g_file.page_lost = 1;
  return EXCEPTION_CONTINUE_EXECUTION;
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

// Opens the file that `path` names; a 32-bit program, with the file system
// redirection off, and once more with it on for a path through Sysnative
// (see doc/design.md, section "The 32-bit program and System32").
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

// The size and the change time of the open file; false when they cannot be
// had.
bool SizeAndChange(HANDLE file, LONGLONG& size, LONGLONG& changed) {
  LARGE_INTEGER now{};
  FILE_BASIC_INFO basic{};
  if (!GetFileSizeEx(file, &now) ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    return false;
  }
  size = now.QuadPart;
  changed = basic.ChangeTime.QuadPart;
  return true;
}

bool FileUnchanged(const ViewHost& host) {
  const auto& file = static_cast<const HostFile&>(host);
  LONGLONG size = 0;
  LONGLONG changed = 0;
  return SizeAndChange(file.file, size, changed) && size == file.size && changed == file.changed;
}

// Why a file that opened could not be mapped: empty, no file on a disk
// (a device, a pipe), or whatever else the mapping met.
ListingOutcome Unmappable(HANDLE file) {
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) && size.QuadPart == 0) return ListingOutcome::kEmpty;
  if (GetFileType(file) != FILE_TYPE_DISK) return ListingOutcome::kNotRegularFile;
  return ListingOutcome::kCannotOpen;
}

}  // namespace

HostFile* OpenHostFile(const char* path, ListingOutcome* refused) {
  ListingOutcome ignored{};
  ListingOutcome& why = refused != nullptr ? *refused : ignored;
  if (g_file_taken.test_and_set(std::memory_order_acquire)) {
    why = ListingOutcome::kBusy;
    return nullptr;
  }
  HostFile& file = g_file;
  file.file = OpenNamedFile(path);
  if (file.file == INVALID_HANDLE_VALUE) {
    // A folder is not opened without FILE_FLAG_BACKUP_SEMANTICS; it is
    // asked for by its name only to say why.
    const DWORD attributes = GetFileAttributesA(path);
    why = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
              ? ListingOutcome::kNotRegularFile
              : ListingOutcome::kCannotOpen;
    CloseHostFile(file);
    return nullptr;
  }
  // Empty files, directories and devices cannot be mapped.
  file.mapping = CreateFileMappingA(file.file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (file.mapping == nullptr) {
    why = Unmappable(file.file);
    CloseHostFile(file);
    return nullptr;
  }
  // Not tested here: a view that could not be made has no data, and the
  // listing finds it too large for the address space.
  file.data = MapViewOfFile(file.mapping, FILE_MAP_READ, 0, 0, 0);
  if (file.data == nullptr) return &file;
  if (!SizeAndChange(file.file, file.size, file.changed)) {
    why = ListingOutcome::kCannotOpen;
    CloseHostFile(file);
    return nullptr;
  }
  g_handler = AddVectoredExceptionHandler(1, OnFailedRead);
  file.file_unchanged = FileUnchanged;
  file.mapped = true;
  return &file;
}

// A view was made, so its size fits the address space.
ImageView HostFileView(const HostFile& file) {
  return {static_cast<const std::byte*>(file.data), static_cast<std::uint64_t>(file.size), &file};
}

void CloseHostFile(HostFile& file) {
  // The handler goes first, so that it no longer takes the range for a view.
  if (g_handler != nullptr) {
    RemoveVectoredExceptionHandler(g_handler);
    g_handler = nullptr;
  }
  // The view's memory: the mapped view, or the memory that took its place
  // once it was lost.
  if (file.page_lost != 0) {
    VirtualFree(file.data, 0, MEM_RELEASE);
  } else if (file.data != nullptr) {
    UnmapViewOfFile(file.data);
  }
  if (file.mapping != nullptr) CloseHandle(file.mapping);
  if (file.file != INVALID_HANDLE_VALUE) CloseHandle(file.file);
  file = HostFile{};
  g_file_taken.clear(std::memory_order_release);
}
