# Cross build for 64-bit Windows with mingw-w64; the same tree as the 32-bit
# program. Its tests run under wine64 (see wine-run.sh).
set(TERVOLIN_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
