# Linux on mips64el (64-bit MIPS, little-endian), with Debian's
# mips64el-linux-gnuabi64 cross compilers; its programs run under
# qemu-mips64el.
set(KELVARIN_LINUX_TRIPLET mips64el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(KELVARIN_QEMU qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
