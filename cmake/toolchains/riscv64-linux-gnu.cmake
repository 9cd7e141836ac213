# Linux on riscv64 (riscv64), with Debian's riscv64-linux-gnu cross compilers;
# its programs run under qemu-riscv64.
set(KELVARIN_LINUX_TRIPLET riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(KELVARIN_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
