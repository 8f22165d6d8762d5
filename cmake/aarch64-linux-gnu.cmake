# Cross-compiles for 64-bit ARM Linux (Debian's arm64) with Clang, targeting
# aarch64-linux-gnu; see linux-cross-clang.cmake.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUENVALE_CROSS_TRIPLE aarch64-linux-gnu)
set(QUENVALE_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-clang.cmake)
