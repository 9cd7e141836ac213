// The read-only view of an input file and the guard around a listing.
//
// Every byte of the image is read through ReadU16, ReadU32 and ReadText; no
// other code does its own bounds arithmetic. A read that does not lie wholly
// inside the view throws ListingFailure, which ListingGuard takes.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

// The whole file, from offset 0 to its end, as the host mapped it. A null
// `data` stands for a view the host could not make: every read then fails.
//
// `page_lost`, when the host sets it, is a flag that the host raises once a
// page of the view could no longer be read and was replaced with zeros (the
// file shrank underneath, its storage went away). Every read tests it after
// reading, so such zeros are never handed back. A view of bytes already in
// memory, as tests and the fuzz target make, leaves it null.
struct ImageView {
  const std::byte* data = nullptr;
  std::uint64_t size = 0;
  const volatile std::sig_atomic_t* page_lost = nullptr;
};

// The one failure a listing raises: a read outside the view, no section for
// the import directory, a walk that would never end.
struct ListingFailure {};

std::uint16_t ReadU16(const ImageView& view, std::uint32_t offset);
std::uint32_t ReadU32(const ImageView& view, std::uint32_t offset);
// A copy of the bytes from `offset` up to, not including, the first NUL.
// Throws unless that NUL lies inside the view, so no part of an unterminated
// text escapes; the copy holds exactly the bytes that the lost-page test
// passed, whatever becomes of the view afterwards.
std::string ReadText(const ImageView& view, std::uint32_t offset);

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
