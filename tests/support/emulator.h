// What the emulator that runs this build's tests cannot show, as the
// build's toolchain file says (cmake/toolchains/); nothing on a host that
// runs the tests itself.
#pragma once

// Why a lost page's fault cannot be seen mended here (qemu-user hands some
// guests a wrong address for it), or null where it can, which is
// everywhere but the hosts named in the toolchain files.
const char* WhyLostPagesGoUnseen();

// The emulator that runs this build's programs here (qemu-arm, say), or
// null where they run as they are.
const char* Emulator();

#define SKIP_WHERE_LOST_PAGES_GO_UNSEEN() \
  if (const char* why = WhyLostPagesGoUnseen()) GTEST_SKIP() << "on this host: " << why
