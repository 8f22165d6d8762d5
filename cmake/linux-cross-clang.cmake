# The part every ARM Linux toolchain file shares: Clang, the build machine's
# own compiler, targeting QUENVALE_CROSS_TRIPLE, with everything the ARM
# programs link with from Debian's packages of that architecture installed
# side by side with the amd64 ones (multiarch: `dpkg --add-architecture`,
# then the architecture's list in scripts/ci-packages-<arch>.txt): the C
# library, libstdc++ and libgcc of libstdc++-12-dev, found by Clang in
# /usr/lib/gcc/<triple>, and the libraries in /usr/lib/<triple>. The linker
# and the other binary tools are binutils-<triple>'s.
#
# (Debian's g++ cross compilers would do the compiling as well, but on
# Debian 12 they cannot be installed together with g++-multilib, which the
# 32-bit checks of the native build need.)
#
# ctest then runs every test program under qemu-user (QUENVALE_QEMU, the
# emulator's name). The emulator takes the ARM loader and C library from the
# root's multiarch folders (-L /): the C library that the programs were
# linked against, the one a Debian ARM machine runs.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${QUENVALE_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${QUENVALE_CROSS_TRIPLE})
set(CMAKE_LIBRARY_ARCHITECTURE ${QUENVALE_CROSS_TRIPLE})
foreach(tool IN ITEMS AR RANLIB NM OBJDUMP OBJCOPY READELF STRIP)
    string(TOLOWER ${tool} name)
    set(CMAKE_${tool} /usr/bin/${QUENVALE_CROSS_TRIPLE}-${name} CACHE FILEPATH
        "${name} for ${QUENVALE_CROSS_TRIPLE} files")
endforeach()

# pkg-config's cross wrapper (from pkgconf of the architecture) reads its .pc
# files.
set(PKG_CONFIG_EXECUTABLE ${QUENVALE_CROSS_TRIPLE}-pkg-config CACHE FILEPATH
    "pkg-config for the ${QUENVALE_CROSS_TRIPLE} libraries")

find_program(QUENVALE_QEMU_PROGRAM ${QUENVALE_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUENVALE_QEMU_PROGRAM} -L /)
