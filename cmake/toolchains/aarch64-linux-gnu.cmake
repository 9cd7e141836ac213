# Linux on arm64 (aarch64), with Debian's aarch64-linux-gnu cross compilers;
# its programs run under qemu-aarch64.
set(KELVARIN_LINUX_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KELVARIN_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
