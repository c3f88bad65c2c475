# Sourced by the bench scripts: bench_build DIR TARGET... configures a Release
# build without the window and tests in DIR and builds the targets there
# (for another system when BENCH_TOOLCHAIN names a CMake toolchain file).
bench_build() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  cmake -S "$root" -B "$1" ${BENCH_TOOLCHAIN:+--toolchain "$BENCH_TOOLCHAIN"} -DCMAKE_BUILD_TYPE=Release -DTERVOLIN_BUILD_UI=OFF \
    -DTERVOLIN_BUILD_BENCHMARKS=ON -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$1" -j"$(nproc)" --target "${@:2}" >/dev/null
}
