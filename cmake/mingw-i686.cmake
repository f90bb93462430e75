# 32-bit Windows build, the reference build: its ATA_PASS_THROUGH_EX is the tool's request
# header byte for byte. Use with: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(KESTRUNE_MINGW_TRIPLE i686-w64-mingw32)
set(KESTRUNE_MINGW_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
