# Builds the engine as WebAssembly modules for the web package (web/), with
# Clang, the build machine's own compiler, targeting wasm32-wasi: Debian's
# wasi-libc, libc++-14-dev-wasm32 and libclang-rt-14-dev-wasm32, which
# Clang finds in their wasm32-wasi multiarch folders, and lld's wasm-ld.
#
#   cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake
#   cmake -S . -B build-wasm-simd -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake \
#       -DQUENVALE_WASM_SIMD=ON
#
# A wasm32 build makes the modules only (see the top CMakeLists.txt): a
# browser has no plug-in host, and the project's tools and tests run
# natively. The module is a WASI reactor that imports nothing.
#
# WebAssembly has no fused multiply-add, keeps subnormals and rounds to
# nearest, so the engine's arithmetic is the native portable kernel's, bit
# for bit. wasm32-wasi's C++ library is built without exceptions.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
