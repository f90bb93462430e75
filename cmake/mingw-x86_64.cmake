# 64-bit Windows build. Use with: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
set(KESTRUNE_MINGW_TRIPLE x86_64-w64-mingw32)
set(KESTRUNE_MINGW_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
