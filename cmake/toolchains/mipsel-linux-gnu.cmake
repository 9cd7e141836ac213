# Linux on mipsel (32-bit MIPS, little-endian), with Debian's
# mipsel-linux-gnu cross compilers; its programs run under qemu-mipsel,
# with 2 GiB of address space, as on the real machine.
set(KELVARIN_LINUX_TRIPLET mipsel-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(KELVARIN_QEMU qemu-mipsel)
set(KELVARIN_LOST_PAGES_UNSEEN
  "qemu-mipsel 7.2 reports a lost page's fault address one page off for 32-bit MIPS guests")
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
