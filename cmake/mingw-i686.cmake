# Cross build for 32-bit Windows with mingw-w64 (posix threads: std::thread
# and std::mutex need them). The program links libstdc++, libgcc and
# winpthread statically, so it needs nothing but Windows itself.
set(TERVOLIN_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
