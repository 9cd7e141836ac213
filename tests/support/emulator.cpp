#include "tests/support/emulator.h"

#ifndef KELVARIN_EMULATOR
#error "KELVARIN_EMULATOR is set by the build, empty where the tests run as they are"
#endif

const char* Emulator() {
  constexpr const char* kEmulator = KELVARIN_EMULATOR;
  return *kEmulator == '\0' ? nullptr : kEmulator;
}

// qemu 7.2's user mode reports a lost page's fault (the SIGBUS of a page
// past the end of a file that shrank) at a wrong address for these guests,
// so no handler could tell that the page was a view's; a real kernel of
// these machines gives the true address.
const char* WhyLostPagesGoUnseen() {
  if (Emulator() == nullptr) return nullptr;
#if defined(__arm__)
  return "qemu-arm 7.2 reports a lost page's fault address one page off for 32-bit ARM guests";
#elif defined(__mips__) && _MIPS_SIM == _ABIO32
  return "qemu-mipsel 7.2 reports a lost page's fault address one page off for 32-bit MIPS guests";
#elif defined(__powerpc__) && !defined(__powerpc64__)
  return "qemu-ppc 7.2 reports a lost page's fault address one page off for 32-bit PowerPC guests";
#elif defined(__s390x__)
  return "qemu-s390x 7.2 reports a made-up fault address for a lost page";
#else
  return nullptr;
#endif
}
