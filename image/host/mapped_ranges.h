// The ranges of memory that a host has mapped files into, while they are
// open: a fixed table, so that the host's fault handler can tell, without
// locking or allocating, whether a faulting address lies in one of them, and
// which one's lost-page flag to raise. Each mapping host keeps its own
// handler; this table is all they share.
//
// What holds across threads. Claims and releases happen on one thread, the
// one that opens and closes images; lookups happen in the fault handler, on
// whatever thread faulted, which may be that thread, interrupted anywhere,
// or another. A slot's fields are written one at a time, so a lookup could
// meet a slot half made or half freed (the new start with the old end, say,
// which would match a range that no mapping has). Each slot therefore carries
// a sequence count, odd while the slot is being changed: a lookup reads it
// before and after the fields, and a slot whose count was odd or moved in
// between is taken for one that holds no address. That is the right answer:
// a range that is still being claimed has not been handed to any reader yet,
// and one that is being released has no reader left, so neither can be the
// one that faulted. A lookup never waits, so a handler that interrupts a
// claim on its own thread cannot hang on it.
//
// Only loads and stores of std::atomic<std::uintptr_t> are used, never a
// read-modify-write: on every host these are single loads and stores of an
// aligned word, with barriers for the ordering, and take no lock, which a
// signal handler could not wait for. (ARMv5 cannot promise lock-free
// read-modify-writes, so is_always_lock_free is false there; plain loads and
// stores of a word are all this table relies on.)
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>

// How many ranges may be mapped at once.
inline constexpr std::size_t kMaxMappedRanges = 32;

struct MappedRange {
  // Even while the slot is settled, odd while its range is being changed.
  std::atomic<std::uintptr_t> sequence{0};
  // [start, end) of the mapped bytes; both 0 while the slot is free.
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::uintptr_t> end{0};
  // Raised by the host's handler once it replaced bytes of this range that
  // could no longer be read.
  volatile std::sig_atomic_t page_lost = 0;
};

// Claims a free slot for the `size` bytes at `data`, with its flag down.
// Null when every slot is taken. `size` must fit the address space.
MappedRange* ClaimMappedRange(const void* data, std::size_t size);

// Frees the slot; the bytes are no longer looked after.
void ReleaseMappedRange(MappedRange* range);

// The mapped range whose bytes hold `address`, or null; a slot that is being
// claimed or released meanwhile holds no address. Safe to call from a signal
// handler, on any thread.
MappedRange* FindMappedRange(std::uintptr_t address);

// How many slots are claimed.
std::size_t MappedRangeCount();
