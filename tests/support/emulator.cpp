#include "tests/support/emulator.h"

#ifndef KELVARIN_LOST_PAGES_UNSEEN
#error "KELVARIN_LOST_PAGES_UNSEEN is set by the build, empty for most hosts"
#endif

const char* WhyLostPagesGoUnseen() {
  constexpr const char* kWhy = KELVARIN_LOST_PAGES_UNSEEN;
  return *kWhy == '\0' ? nullptr : kWhy;
}
