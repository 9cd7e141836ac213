# Linux on armhf (armv7l), with Debian's arm-linux-gnueabihf cross compilers;
# its programs run under qemu-arm.
set(KELVARIN_LINUX_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KELVARIN_QEMU qemu-arm)
set(KELVARIN_LOST_PAGES_UNSEEN
  "qemu-arm 7.2 reports a lost page's fault address one page off for 32-bit ARM guests")
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
