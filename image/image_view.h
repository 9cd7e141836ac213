// The read-only view of an input file and the guard around a listing.
//
// Every byte of the image is read through ReadU16, ReadU32 and ReadText; no
// other code does its own bounds arithmetic. A read that does not lie wholly
// inside the view throws ListingFailure, which ListingGuard takes.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the host that made a view answers about it, asked by the reads and
// by the listing: the first part of each host's record of the open file,
// which does not move while the view is open (see doc/design.md, section
// "A file changed while it is read").
struct ViewHost {
  // Whether the file is still as it was when the view was made: a change
  // that leaves every byte readable shows only here. Asked before a name is
  // handed on and before a listing is called complete.
  bool (*file_unchanged)(const ViewHost& host) = nullptr;
  // Makes the view's bytes [offset, offset + length) present, reading them
  // from the file if they are not there yet; false when they cannot be read
  // whole. Null where every byte is there from the start, as in a mapping.
  bool (*make_present)(const ViewHost& host, std::uint64_t offset, std::uint64_t length) = nullptr;
  // True where the view maps the file itself, whose bytes can be lost at any
  // moment: a text is then copied out of the view before it is checked, and
  // the copy is what is handed on. False where bytes once read stay as they
  // were read.
  bool mapped = false;
  // Raised by a mapping's host once bytes of the view could no longer be
  // read and it put zeros in their place. Every read tests it after reading,
  // so such zeros are never handed back.
  volatile std::sig_atomic_t page_lost = 0;
};

// The whole file, from offset 0 to its end, as the host mapped or read it,
// and the host's answers about it. A null `data` stands for a view the host
// could not make: every read then fails. A view of bytes already in memory,
// as tests and the fuzz target make, has no host: nothing can change under
// it.
struct ImageView {
  const std::byte* data = nullptr;
  std::uint64_t size = 0;
  const ViewHost* host = nullptr;
};

// What made a listing fail, as far as the bytes and the view's host tell.
enum class FailureCause : std::uint8_t {
  kOutsideView,      // a read that does not lie wholly inside the view
  kNoImportSection,  // no section holds the import directory
  kEndless,          // the descriptor table would never end
  kFileChanged,      // the host saw the file change, or could no longer read it
  kSinkStopped,      // the sink would take no more names
};

// The one failure a listing raises, with its cause.
struct ListingFailure {
  FailureCause cause = FailureCause::kOutsideView;
};

std::uint16_t ReadU16(const ImageView& view, std::uint32_t offset);
std::uint32_t ReadU32(const ImageView& view, std::uint32_t offset);
// The same, or none where the value does not lie wholly inside the view:
// for the fields whose absence the walk has an answer for. Every other
// failure (a lost page) still throws.
std::optional<std::uint16_t> TryReadU16(const ImageView& view, std::uint32_t offset);
std::optional<std::uint32_t> TryReadU32(const ImageView& view, std::uint32_t offset);
// The bytes from `offset` up to, not including, the first NUL. Throws unless
// that NUL lies inside the view, so no part of an unterminated text escapes,
// and unless the file is still as it was when opened. From a mapped view the
// text is first copied into `copy`, and the bytes handed back are that copy's:
// exactly the bytes that the checks passed, whatever becomes of the view
// afterwards. From any other view they are the view's own.
std::string_view ReadText(const ImageView& view, std::uint32_t offset, std::string& copy);

// Throws ListingFailure unless the file under the view is still as it was
// when the view was made; a view without a host always is.
void RequireFileUnchanged(const ImageView& view);

// Runs `listing` and tells whether it ran to its end. Any failure inside,
// of whatever kind, ends it silently: nothing is reported, and whatever the
// listing has already written stays written.
template <typename Listing>
bool ListingGuard(Listing&& listing) noexcept {
  try {
    listing();
    return true;
  } catch (...) {
    return false;
  }
}
