# Cross-compiles for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu.
# The ARM libraries come from Debian's arm64 packages installed side by side
# with the amd64 ones (multiarch: `dpkg --add-architecture arm64`, then
# scripts/ci-packages-arm64.txt), so they live in the usual multiarch folders
# /usr/lib/aarch64-linux-gnu and /usr/include/aarch64-linux-gnu, which the
# cross compiler searches by itself.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# ctest then runs every test program under qemu-user. The emulator takes the
# ARM loader and C library from the root's multiarch folders (-L /), the
# same arm64 libc6 build a Debian arm64 machine runs, rather than mixing the
# cross toolchain's own loader with the archive's C library.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QUENVALE_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${QUENVALE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUENVALE_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QUENVALE_CROSS_TRIPLE})

# pkg-config's cross wrapper (from pkgconf:arm64) reads the arm64 .pc files.
set(PKG_CONFIG_EXECUTABLE ${QUENVALE_CROSS_TRIPLE}-pkg-config CACHE FILEPATH
    "pkg-config for the arm64 libraries")

find_program(QUENVALE_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUENVALE_QEMU_AARCH64} -L /)

# Programs found at configure time (nm, lv2 tools) run on the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
