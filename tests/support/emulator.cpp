#include "tests/support/emulator.h"

#include <cstdlib>
#include <string>

const char* Emulator() {
  const char* emulator = std::getenv("KELVARIN_EMULATOR");
  return emulator != nullptr && *emulator != '\0' ? emulator : nullptr;
}

// qemu's user mode reports a lost page's fault (the SIGBUS of a page past
// the end of a file that shrank) at a wrong address for some guests
// (doc/linux-hosts.md says which, and how), so no handler could tell that
// the page was a view's. The host's row in tools/linux_hosts.sh says
// whether this is one of them, by naming a kernel of its own, which gives
// the true address: the tests that need one run there.
const char* WhyLostPagesGoUnseen() {
  if (Emulator() == nullptr || KELVARIN_QEMU_LOSES_FAULT_ADDRESS == 0) return nullptr;
  static const std::string why =
      std::string(Emulator()) + " reports a lost page's fault at a wrong address for this guest";
  return why.c_str();
}
