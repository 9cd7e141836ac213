// The table of guarded views, as the fault handler sees it: a slot that is
// being claimed or released holds no address, whatever mix of old and new
// fields a lookup meets, on the claiming thread or on another.
#include <atomic>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "image/host/mapped_ranges.h"

namespace {

// Addresses that are never dereferenced: the table only compares them.
constexpr std::uintptr_t kStart = 0x8000;
constexpr std::uintptr_t kEnd = 0x9000;
constexpr std::uintptr_t kOtherStart = 0xA000;
constexpr std::uintptr_t kOtherEnd = 0xB000;

MappedRange* Claim(std::uintptr_t start, std::uintptr_t end) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return ClaimMappedRange(reinterpret_cast<const void*>(start), end - start);
}

// Each state that a claim, a release or a slot's reuse passes through, set
// up in the slot directly, as a handler that interrupts it would find it.
TEST(MappedRangesTest, ASlotBeingChangedHoldsNoAddress) {
  const struct {
    const char* what;
    std::uintptr_t start;
    std::uintptr_t end;
    std::uintptr_t address;
    bool changing;  // the sequence count is odd
    bool held;
  } cases[] = {
      {"settled, inside", kStart, kEnd, kStart + 0x800, false, true},
      {"settled, its first byte", kStart, kEnd, kStart, false, true},
      {"settled, the byte past its end", kStart, kEnd, kEnd, false, false},
      {"settled, below it", kStart, kEnd, 0x100, false, false},
      {"claimed: the new start, the old end", kStart, 0, kStart + 0x800, true, false},
      {"claimed: the old start, the new end", 0, kEnd, 0x100, true, false},
      {"claimed: both new, the count not yet even", kStart, kEnd, kStart + 0x800, true, false},
      {"released: the start gone, the end not", 0, kEnd, 0x100, true, false},
      {"reused: the new start, the old end", kOtherStart, kEnd, kOtherStart - 1, true, false},
      {"reused: the old start, the new end", kStart, kOtherEnd, kOtherStart, true, false},
  };
  MappedRange* slot = Claim(kStart, kEnd);
  ASSERT_NE(slot, nullptr);
  const std::uintptr_t settled = slot->sequence.load();
  ASSERT_EQ(settled % 2, 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    slot->sequence.store(c.changing ? settled + 1 : settled);
    slot->start.store(c.start);
    slot->end.store(c.end);
    EXPECT_EQ(FindMappedRange(c.address), c.held ? slot : nullptr);
  }
  slot->sequence.store(settled);
  slot->start.store(kStart);
  slot->end.store(kEnd);
  ReleaseMappedRange(slot);
  EXPECT_EQ(FindMappedRange(kStart), nullptr);
  EXPECT_EQ(MappedRangeCount(), 0u);
}

// One thread claims and releases a slot over and over, with two ranges in
// turn; another looks up, meanwhile, an address that no range holds and
// one inside a view that stays claimed in a later slot. Every answer must
// be right: never the churning slot for either address.
TEST(MappedRangesTest, LookupsOnAnotherThreadNeverMeetAHalfMadeSlot) {
  constexpr std::uintptr_t kStableStart = 0x1000;
  constexpr std::uintptr_t kStableEnd = 0x2000;
  MappedRange* churning = Claim(kStart, kEnd);
  MappedRange* stable = Claim(kStableStart, kStableEnd);
  ASSERT_TRUE(churning != nullptr && stable != nullptr);
  ReleaseMappedRange(churning);  // its slot, ahead of the stable one, is the one reused

  std::atomic<bool> done{false};
  std::thread claimer([&] {
    for (bool other = false; !done.load(std::memory_order_relaxed); other = !other) {
      MappedRange* view = other ? Claim(kOtherStart, kOtherEnd) : Claim(kStart, kEnd);
      ReleaseMappedRange(view);
    }
  });
  int wrong_outside = 0;
  int wrong_inside = 0;
  for (int i = 0; i < 2'000'000; ++i) {
    if (FindMappedRange(0x100) != nullptr) ++wrong_outside;
    if (FindMappedRange(kStableStart + 0x800) != stable) ++wrong_inside;
  }
  done.store(true);
  claimer.join();
  EXPECT_EQ(wrong_outside, 0) << "an address that no view holds was found in one";
  EXPECT_EQ(wrong_inside, 0) << "a view's address was taken for another view's";
  ReleaseMappedRange(stable);
  EXPECT_EQ(MappedRangeCount(), 0u);
}

}  // namespace
