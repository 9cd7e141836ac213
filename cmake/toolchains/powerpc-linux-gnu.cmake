# Linux on powerpc (32-bit POWER, big-endian: a Debian ports architecture),
# with Debian's powerpc-linux-gnu cross compilers; its programs run under
# qemu-ppc.
set(KELVARIN_LINUX_TRIPLET powerpc-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc)
set(KELVARIN_QEMU qemu-ppc)
set(KELVARIN_LOST_PAGES_UNSEEN
  "qemu-ppc 7.2 reports a lost page's fault address one page off for 32-bit PowerPC guests")
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
