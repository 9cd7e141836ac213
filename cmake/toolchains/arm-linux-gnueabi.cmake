# Linux on armel (ARMv5TE, soft float), with Debian's arm-linux-gnueabi
# cross compilers; its programs run under qemu-arm as an ARM926, an ARMv5
# processor, so that an instruction of a later ARM (which qemu-arm's default
# processor would run) fails the tests instead of passing unseen.
set(KELVARIN_LINUX_TRIPLET arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(KELVARIN_QEMU qemu-arm -cpu arm926)
set(KELVARIN_LOST_PAGES_UNSEEN
  "qemu-arm 7.2 reports a lost page's fault address one page off for 32-bit ARM guests")
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
