# Linux on ppc64el (ppc64le), with Debian's powerpc64le-linux-gnu cross compilers;
# its programs run under qemu-ppc64le.
set(KELVARIN_LINUX_TRIPLET powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(KELVARIN_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
