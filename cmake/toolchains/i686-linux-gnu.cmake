# Linux on i386 (i686), with Debian's i686-linux-gnu cross compilers;
# its programs run on an amd64 machine as they are.
set(KELVARIN_LINUX_TRIPLET i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
