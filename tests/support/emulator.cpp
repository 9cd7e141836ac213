#include "tests/support/emulator.h"

#include <cstdlib>

const char* Emulator() {
  const char* emulator = std::getenv("KELVARIN_EMULATOR");
  return emulator != nullptr && *emulator != '\0' ? emulator : nullptr;
}

// qemu 7.2's user mode reports a lost page's fault (the SIGBUS of a page
// past the end of a file that shrank) at a wrong address for these guests,
// so no handler could tell that the page was a view's. Each real kernel of
// these machines gives the true address: the tests that need one run there
// (s390x gives the page's address without the byte's offset in it, which the
// guard's page arithmetic takes).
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
