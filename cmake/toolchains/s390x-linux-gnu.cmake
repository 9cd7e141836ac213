# Linux on s390x (s390x), with Debian's s390x-linux-gnu cross compilers;
# its programs run under qemu-s390x.
set(KELVARIN_LINUX_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KELVARIN_QEMU qemu-s390x)
set(KELVARIN_LOST_PAGES_UNSEEN
  "qemu-s390x 7.2 reports a made-up fault address for a lost page")
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
