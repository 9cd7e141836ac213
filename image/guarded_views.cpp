#include "image/guarded_views.h"

namespace {

GuardedView g_views[kMaxGuardedViews];
std::size_t g_claimed = 0;

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free,
              "the fault handler reads the table without locking");

}  // namespace

GuardedView* ClaimGuardedView(const void* data, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  for (GuardedView& view : g_views) {
    if (view.end.load() != 0) continue;
    view.page_lost = 0;
    // The start goes in first: until the end is set, the slot holds no
    // address, so a handler that looks meanwhile sees nothing half-made.
    view.start.store(start);
    view.end.store(start + size);
    ++g_claimed;
    return &view;
  }
  return nullptr;
}

void ReleaseGuardedView(GuardedView* view) {
  if (view == nullptr) return;
  view->end.store(0);
  view->start.store(0);
  view->page_lost = 0;
  --g_claimed;
}

GuardedView* FindGuardedView(std::uintptr_t address) {
  for (GuardedView& view : g_views) {
    // Half-open: the byte at `end` belongs to whatever lies past the view.
    if (address >= view.start.load() && address < view.end.load()) return &view;
  }
  return nullptr;
}

std::size_t GuardedViewCount() {
  return g_claimed;
}
