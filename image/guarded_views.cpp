#include "image/guarded_views.h"

namespace {

GuardedView g_views[kMaxGuardedViews];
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
void SetRange(GuardedView& view, std::uintptr_t start, std::uintptr_t end) {
  const std::uintptr_t settled = view.sequence.load(std::memory_order_relaxed);
  view.sequence.store(settled + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  view.start.store(start, std::memory_order_relaxed);
  view.end.store(end, std::memory_order_relaxed);
  view.sequence.store(settled + 2, std::memory_order_release);
}

// Whether the slot held `address` all through the lookup: its count was
// even, and the same after the fields were read as before.
bool Holds(const GuardedView& view, std::uintptr_t address) {
  const std::uintptr_t before = view.sequence.load(std::memory_order_acquire);
  if ((before & 1) != 0) return false;
  const std::uintptr_t start = view.start.load(std::memory_order_relaxed);
  const std::uintptr_t end = view.end.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (view.sequence.load(std::memory_order_relaxed) != before) return false;
  // Half-open: the byte at `end` belongs to whatever lies past the view.
  return address >= start && address < end;
}

}  // namespace

GuardedView* ClaimGuardedView(const void* data, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  for (GuardedView& view : g_views) {
    if (view.end.load(std::memory_order_relaxed) != 0) continue;
    view.page_lost = 0;
    SetRange(view, start, start + size);
    ++g_claimed;
    return &view;
  }
  return nullptr;
}

void ReleaseGuardedView(GuardedView* view) {
  if (view == nullptr) return;
  SetRange(*view, 0, 0);
  view->page_lost = 0;
  --g_claimed;
}

GuardedView* FindGuardedView(std::uintptr_t address) {
  for (GuardedView& view : g_views) {
    if (Holds(view, address)) return &view;
  }
  return nullptr;
}

std::size_t GuardedViewCount() {
  return g_claimed;
}
