# Cross build of the Windows players with Debian's mingw-w64 toolchain
# (package g++-mingw-w64-x86-64). The players use Windows threads of their
# own, so the compiler's win32 thread model serves.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PLAYTUNE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PLAYTUNE_MINGW_PREFIX}-gcc-win32)
set(CMAKE_CXX_COMPILER ${PLAYTUNE_MINGW_PREFIX}-g++-win32)
set(CMAKE_RC_COMPILER ${PLAYTUNE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PLAYTUNE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime and libgcc linked in: the programs need only the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
