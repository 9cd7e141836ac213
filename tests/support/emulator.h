// What the emulator that runs this build's tests cannot show; nothing on a
// host that runs the tests itself.
#pragma once

// The emulator that runs this build's programs here (qemu-arm, say), or
// null where they run as they are.
const char* Emulator();

// Why a lost page's fault cannot be seen mended under that emulator (qemu's
// user mode hands some guests a wrong address for it), or null where it
// can: wherever there is no emulator, and under the others.
const char* WhyLostPagesGoUnseen();

#define SKIP_WHERE_LOST_PAGES_GO_UNSEEN() \
  if (const char* why = WhyLostPagesGoUnseen()) GTEST_SKIP() << "on this host: " << why
