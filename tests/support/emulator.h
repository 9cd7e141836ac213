// What the emulator that runs this test program cannot show. A Linux host's
// test program runs under qemu's user mode (CTest runs it so, through the
// build's emulator, which sets KELVARIN_EMULATOR) and, as it is, under the
// host's own kernel, so this is asked at run time.
#pragma once

// The emulator that runs this program here (qemu-arm, say), as
// KELVARIN_EMULATOR names it, or null where it runs on a kernel of its
// own: this machine's, or the host's own under qemu-system.
const char* Emulator();

// Why a lost page's fault cannot be seen mended under that emulator (qemu's
// user mode hands some guests a wrong address for it), or null where it
// can: wherever there is no emulator, and under the others.
const char* WhyLostPagesGoUnseen();

// The skip of a test that needs a lost page's fault, for the emulator's
// sake. The reason names the emulator, and a run under a real kernel fails
// on any skip that names one (tests/shell/real_kernel.sh).
#define SKIP_WHERE_LOST_PAGES_GO_UNSEEN() \
  if (const char* why = WhyLostPagesGoUnseen()) GTEST_SKIP() << "for the emulator's sake: " << why
