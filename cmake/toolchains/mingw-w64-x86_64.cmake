# Cross-builds for 64-bit Windows with Debian's mingw-w64 (the -posix variant, which has
# std::thread). Test programs run under wine, at build time for test discovery as well.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_host}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_host}-windres)

# Libraries and headers come from the mingw sysroot and the folders the build names, never
# from the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_host})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(PARLOX_WINE wine)
if(PARLOX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PARLOX_WINE})
endif()
