# Every Linux host that this machine cross-builds, with Debian's cross
# compilers, from three parameters that its preset sets (the presets are
# made from the rows of tools/linux_hosts.sh):
#   KELVARIN_LINUX_TRIPLET  Debian's name of the cross compilers
#   KELVARIN_QEMU           qemu's user-mode emulator that runs the host's
#                           programs here, or empty where they run as they are
#   KELVARIN_QEMU_CPU       the processor that it emulates, if not its default
# Everything is linked statically, so the emulator needs none of the host's
# libraries.
#
# CMake reads this file again for every check that compiles a test program,
# in a project of its own that sees none of the cache; the parameters reach
# it only through CMAKE_TRY_COMPILE_PLATFORM_VARIABLES.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  KELVARIN_LINUX_TRIPLET KELVARIN_QEMU KELVARIN_QEMU_CPU)
if(NOT KELVARIN_LINUX_TRIPLET)
  message(FATAL_ERROR "KELVARIN_LINUX_TRIPLET is not set: configure a Linux host with its "
    "preset, linux-ARCH (cmake --list-presets)")
endif()
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${KELVARIN_LINUX_TRIPLET})
set(CMAKE_C_COMPILER ${KELVARIN_LINUX_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KELVARIN_LINUX_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${KELVARIN_LINUX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
if(KELVARIN_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVARIN_QEMU})
  if(KELVARIN_QEMU_CPU)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${KELVARIN_QEMU_CPU})
  endif()
endif()
