# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads).
# Everything is linked statically, so FlashUpgrade.exe and the test
# programs need no DLL beside them (libwinpthread, libstdc++, libgcc).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_fu_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_fu_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_fu_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_fu_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_fu_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Programs built here run under Wine (tests, resource checks).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
# The Release build is the copy users get: optimised, and with line tables
# only (they go to a separate .debug file, see FuSplitDebug.cmake), which
# also keeps the cross build short.
set(CMAKE_C_FLAGS_RELEASE "-O2 -g1 -DNDEBUG" CACHE STRING "Flags of the Release build")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -g1 -DNDEBUG" CACHE STRING "Flags of the Release build")
