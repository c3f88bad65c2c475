# Cross build for 32-bit Windows with mingw-w64 (posix threads: std::thread
# and std::mutex need them). The program links libstdc++, libgcc and
# winpthread statically, so it needs nothing but Windows itself.
set(TERVOLIN_MINGW_TRIPLET i686-w64-mingw32)
# Floating point in SSE2 registers, as on x86-64: the x87 unit's wider
# intermediates would make the 32-bit program round some results otherwise
# (a time of day at the trading window's edge came out a millisecond apart).
# GCC 12 also warns wrongly about overlapping copies inside std::string in
# 32-bit optimised builds (its bug 105651), which -Werror would turn into
# errors in the tests.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -Wno-restrict")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
