# 64-bit Windows, with the mingw-w64 cross compilers.
set(KELVARIN_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
