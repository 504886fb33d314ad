# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix threads, for std::thread).
# Programs built here run on this machine under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FLASHKEEL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FLASHKEEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FLASHKEEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FLASHKEEL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FLASHKEEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No MinGW DLLs beside our programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# CTest runs the Windows test programs under Wine.
find_program(FLASHKEEL_WINE NAMES wine wine64)
if(FLASHKEEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FLASHKEEL_WINE})
endif()
