# Shared part of the Windows cross toolchains; the including file sets KESTRUNE_MINGW_TRIPLE.
# The -posix compilers are the ones GoogleTest builds with; wine runs the results (tests,
# and the try-runs CMake needs), in a wine prefix of the build's own unless one is given.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KESTRUNE_MINGW_PROCESSOR})

set(CMAKE_C_COMPILER ${KESTRUNE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRUNE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRUNE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KESTRUNE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the executables import only KERNEL32 and msvcrt, so they run on a bare
# Windows without the compiler's DLLs beside them. No link time in the PE header (the field
# stays 0), so two builds of one commit give the same bytes; a release build is stripped,
# as it is shipped.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

set(KESTRUNE_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH
    "wine prefix in which the tests run the executables")
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEPREFIX=${KESTRUNE_WINEPREFIX} WINEDEBUG=-all wine)
