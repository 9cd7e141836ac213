# 32-bit Windows, the home of the tool, with the mingw-w64 cross compilers.
set(KELVARIN_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
