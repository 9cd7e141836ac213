# Shared by the Linux cross toolchain files, which set KELVARIN_LINUX_TRIPLET
# (Debian's name of the cross compilers), the processor, and the qemu
# user-mode emulator that runs the target's programs here (none for a target
# that this machine runs itself). Everything is linked statically, so the
# emulator needs none of the target's libraries. Where that emulator cannot
# deliver a lost page's fault as a real host does, KELVARIN_LOST_PAGES_UNSEEN
# says why, and the tests that need one skip with that reason.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KELVARIN_LINUX_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KELVARIN_LINUX_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${KELVARIN_LINUX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
if(KELVARIN_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVARIN_QEMU})
endif()
