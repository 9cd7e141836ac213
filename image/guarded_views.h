// The views that a host guards while they are open: a fixed table, so that
// the host's fault handler can tell, without locking or allocating, whether
// a faulting address lies in one of them, and which one's lost-page flag to
// raise. Each host keeps its own handler; this table is all they share.
//
// Claims and releases happen on the thread that opens and closes images; the
// handler only reads the table, on whatever thread faulted.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>

// How many views may be guarded at once.
inline constexpr std::size_t kMaxGuardedViews = 32;

struct GuardedView {
  // [start, end) of the view's bytes; both 0 while the slot is free.
  std::atomic<std::uintptr_t> start{0};
  std::atomic<std::uintptr_t> end{0};
  // Raised by the host's handler once a page of this view was replaced.
  volatile std::sig_atomic_t page_lost = 0;
};

// Claims a free slot for the `size` bytes at `data`, with its flag down.
// Null when every slot is taken. `size` must fit the address space.
GuardedView* ClaimGuardedView(const void* data, std::size_t size);

// Frees the slot; the view's bytes are no longer looked after.
void ReleaseGuardedView(GuardedView* view);

// The guarded view whose bytes hold `address`, or null. Safe to call from a
// signal handler.
GuardedView* FindGuardedView(std::uintptr_t address);

// How many slots are claimed.
std::size_t GuardedViewCount();
