#include "tests/support/emulator.h"

#if !defined(KELVARIN_LOST_PAGES_UNSEEN) || !defined(KELVARIN_EMULATOR)
#error "KELVARIN_LOST_PAGES_UNSEEN and KELVARIN_EMULATOR are set by the build, empty for most hosts"
#endif

const char* WhyLostPagesGoUnseen() {
  constexpr const char* kWhy = KELVARIN_LOST_PAGES_UNSEEN;
  return *kWhy == '\0' ? nullptr : kWhy;
}

const char* Emulator() {
  constexpr const char* kEmulator = KELVARIN_EMULATOR;
  return *kEmulator == '\0' ? nullptr : kEmulator;
}
