# Cross-compiles for 64-bit ARM Linux with Clang, the build machine's own
# compiler, targeting aarch64-linux-gnu. Everything the ARM programs link
# with comes from Debian's arm64 packages installed side by side with the
# amd64 ones (multiarch: `dpkg --add-architecture arm64`, then the list in
# scripts/ci-packages-arm64.txt): the C library, libstdc++ and libgcc of
# libstdc++-12-dev:arm64, found by Clang in /usr/lib/gcc/aarch64-linux-gnu,
# and the libraries in /usr/lib/aarch64-linux-gnu. The linker and the other
# binary tools are binutils-aarch64-linux-gnu's.
#
# (Debian's g++-aarch64-linux-gnu would do the compiling as well, but on
# Debian 12 it cannot be installed together with g++-multilib, which the
# 32-bit checks of the native build need.)
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# ctest then runs every test program under qemu-user. The emulator takes the
# ARM loader and C library from the root's multiarch folders (-L /): the
# arm64 libc6 that the programs were linked against, the one a Debian arm64
# machine runs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QUENVALE_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${QUENVALE_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${QUENVALE_CROSS_TRIPLE})
set(CMAKE_LIBRARY_ARCHITECTURE ${QUENVALE_CROSS_TRIPLE})
foreach(tool IN ITEMS AR RANLIB NM OBJDUMP OBJCOPY READELF STRIP)
    string(TOLOWER ${tool} name)
    set(CMAKE_${tool} /usr/bin/${QUENVALE_CROSS_TRIPLE}-${name} CACHE FILEPATH
        "${name} for ARM files")
endforeach()

# pkg-config's cross wrapper (from pkgconf:arm64) reads the arm64 .pc files.
set(PKG_CONFIG_EXECUTABLE ${QUENVALE_CROSS_TRIPLE}-pkg-config CACHE FILEPATH
    "pkg-config for the arm64 libraries")

find_program(QUENVALE_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUENVALE_QEMU_AARCH64} -L /)
