// Where the format and the host meet: the listing opens the file through the
// host's services, walks the view that the host made, and says how it ended.
#include "image/host/list_imports.h"

#include <exception>
#include <new>
#include <optional>

#include "image/host/host_file.h"
#include "image/import_walk.h"
#include "image/pe_headers.h"

namespace {

// The caller's sink, and what it threw: an exception ends the listing as a
// false does, and is thrown again once the file is closed.
struct CallersSink {
  NameSink sink;
  void* context;
  std::exception_ptr thrown{};
};

bool HandOn(void* context, std::string_view name) {
  auto& callers = *static_cast<CallersSink*>(context);
  try {
    return callers.sink(callers.context, name);
  } catch (...) {
    callers.thrown = std::current_exception();
    return false;
  }
}

constexpr std::uint16_t kMzSignature = 0x5A4D;      // "MZ"
constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"

// Whether the view holds "MZ" at 0 and the PE signature at e_lfanew. Asked
// only after a walk failed, to tell a file that is no image from a damaged
// image; a read that fails here (a lost page) counts as no signature.
bool HasPeSignatures(const ImageView& view) {
  bool signed_as_pe = false;
  ListingGuard([&] {
    const std::optional<std::uint16_t> mz = TryReadU16(view, 0);
    const std::optional<std::uint32_t> n = TryReadU32(view, pe::kLfanewOffset);
    const std::optional<std::uint32_t> signature = n ? TryReadU32(view, *n) : std::nullopt;
    signed_as_pe = mz == kMzSignature && signature == kPeSignature;
  });
  return signed_as_pe;
}

// Whether the host still sees the file as it was at the open; a view without
// a host always does.
bool StillUnchanged(const ImageView& view) {
  return ListingGuard([&] { RequireFileUnchanged(view); });
}

ListingOutcome OutcomeOf(const ImageView& view, FailureCause cause) {
  if (cause == FailureCause::kSinkStopped) return ListingOutcome::kStopped;
  if (cause == FailureCause::kFileChanged || !StillUnchanged(view)) return ListingOutcome::kChanged;
  if (!HasPeSignatures(view)) return ListingOutcome::kNotPeImage;
  switch (cause) {
    case FailureCause::kNoImportSection:
      return ListingOutcome::kNoImportSection;
    case FailureCause::kEndless:
      return ListingOutcome::kEndless;
    default:
      return ListingOutcome::kCutShort;
  }
}

// Walks `view` under the listing guard, which takes every failure of
// whatever kind. Every field read since the open, the terminator's too, was
// the file's as it was then only if the file has not changed meanwhile,
// which is asked last.
ListingOutcome Walk(const ImageView& view, NameSink sink, void* context) noexcept {
  // A view that the host could not make (no room for it in the address
  // space) has no data: it is too large for this host.
  if (view.data == nullptr) return ListingOutcome::kTooLarge;
  try {
    WalkImports(view, sink, context);
    RequireFileUnchanged(view);
    return ListingOutcome::kComplete;
  } catch (const ListingFailure& failure) {
    return OutcomeOf(view, failure.cause);
  } catch (const std::bad_alloc&) {
    return ListingOutcome::kTooLarge;  // no memory for a name's copy
  } catch (...) {
    return OutcomeOf(view, FailureCause::kOutsideView);
  }
}

}  // namespace

const char* ListingOutcomeName(ListingOutcome outcome) {
  switch (outcome) {
    case ListingOutcome::kComplete:
      return "complete";
    case ListingOutcome::kCannotOpen:
      return "cannot-open";
    case ListingOutcome::kNotRegularFile:
      return "not-a-regular-file";
    case ListingOutcome::kEmpty:
      return "empty";
    case ListingOutcome::kTooLarge:
      return "too-large";
    case ListingOutcome::kNotPeImage:
      return "not-a-pe-image";
    case ListingOutcome::kCutShort:
      return "cut-short";
    case ListingOutcome::kNoImportSection:
      return "no-import-section";
    case ListingOutcome::kEndless:
      return "endless";
    case ListingOutcome::kChanged:
      return "changed";
    case ListingOutcome::kStopped:
      return "stopped";
    case ListingOutcome::kBusy:
      return "busy";
  }
  return "unknown";
}

ListingOutcome ListImports(const char* path, NameSink sink, void* context) {
  ListingOutcome outcome = ListingOutcome::kCannotOpen;
  CallersSink callers{sink, context};
  HostFile* file = OpenHostFile(path, &outcome);
  if (file != nullptr) {
    outcome = Walk(HostFileView(*file), HandOn, &callers);
    CloseHostFile(*file);
  }
  if (callers.thrown) std::rethrow_exception(callers.thrown);
  return outcome;
}

ListingOutcome ListImportsFromMemory(const void* data, std::size_t size, NameSink sink,
                                     void* context) {
  if (size == 0) return ListingOutcome::kEmpty;
  if (data == nullptr) return ListingOutcome::kCannotOpen;
  CallersSink callers{sink, context};
  const ListingOutcome outcome =
      Walk({static_cast<const std::byte*>(data), size, nullptr}, HandOn, &callers);
  if (callers.thrown) std::rethrow_exception(callers.thrown);
  return outcome;
}
