#include "image/host/mapped_ranges.h"

namespace {

MappedRange g_ranges[kMaxMappedRanges];
std::size_t g_claimed = 0;

// What the handler relies on, as the header says: an atomic word is laid out
// as a plain aligned word, and the compiler does not always take a lock for
// it (0 would mean that it does). Where it only sometimes can do without one
// (1: ARMv5, for read-modify-writes), its loads and stores still need none.
static_assert(ATOMIC_POINTER_LOCK_FREE != 0, "the fault handler reads the table without locking");
static_assert(sizeof(std::atomic<std::uintptr_t>) == sizeof(std::uintptr_t) &&
                  alignof(std::atomic<std::uintptr_t>) == alignof(std::uintptr_t),
              "each field of the table is one aligned word, read and written whole");

// Sets the slot's range, with its sequence count odd meanwhile. The fence
// keeps the odd count ahead of the new fields for a lookup on any thread;
// the release keeps the even count after them.
void SetRange(MappedRange& range, std::uintptr_t start, std::uintptr_t end) {
  const std::uintptr_t settled = range.sequence.load(std::memory_order_relaxed);
  range.sequence.store(settled + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  range.start.store(start, std::memory_order_relaxed);
  range.end.store(end, std::memory_order_relaxed);
  range.sequence.store(settled + 2, std::memory_order_release);
}

// Whether the slot held `address` all through the lookup: its count was
// even, and the same after the fields were read as before.
bool Holds(const MappedRange& range, std::uintptr_t address) {
  const std::uintptr_t before = range.sequence.load(std::memory_order_acquire);
  if ((before & 1) != 0) return false;
  const std::uintptr_t start = range.start.load(std::memory_order_relaxed);
  const std::uintptr_t end = range.end.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (range.sequence.load(std::memory_order_relaxed) != before) return false;
  // Half-open: the byte at `end` belongs to whatever lies past the range.
  return address >= start && address < end;
}

}  // namespace

MappedRange* ClaimMappedRange(const void* data, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  for (MappedRange& range : g_ranges) {
    if (range.end.load(std::memory_order_relaxed) != 0) continue;
    range.page_lost = 0;
    SetRange(range, start, start + size);
    ++g_claimed;
    return &range;
  }
  return nullptr;
}

void ReleaseMappedRange(MappedRange* range) {
  if (range == nullptr) return;
  SetRange(*range, 0, 0);
  range->page_lost = 0;
  --g_claimed;
}

MappedRange* FindMappedRange(std::uintptr_t address) {
  for (MappedRange& range : g_ranges) {
    if (Holds(range, address)) return &range;
  }
  return nullptr;
}

std::size_t MappedRangeCount() {
  return g_claimed;
}
