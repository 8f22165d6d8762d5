# Cross-compiles for 32-bit ARM Linux (Debian's armhf: ARMv7-A, Thumb-2,
# VFPv3-D16 with hard-float calls, as a Raspberry Pi OS install runs) with
# Clang, targeting arm-linux-gnueabihf; see linux-cross-clang.cmake.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#
# No NEON: its single-precision arithmetic flushes subnormals to zero, where
# the engine's output is defined by IEEE arithmetic; VFP keeps them.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QUENVALE_CROSS_TRIPLE arm-linux-gnueabihf)
set(QUENVALE_QEMU qemu-arm)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mthumb -mfpu=vfpv3-d16 -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-clang.cmake)
