#!/usr/bin/env bash
# Configures and builds the project (Release), in build/ or the folder given,
# with any further CMake options given after it:
#
#   scripts/build.sh [--no-tests] [BUILD_DIR [CMAKE_OPTION...]]
#
# Installs what the build and the tests need and builds everything, the test
# suite and the benchmarks included; with --no-tests, installs only what the
# build needs and builds the plug-ins and the tools. QUENVALE_WERROR=ON in the
# environment (CI sets it) makes every warning an error.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tests=ON
if [ "${1-}" = --no-tests ]; then
    tests=OFF
    shift
fi
build="${1:-$root/build}"
shift $(($# > 0 ? 1 : 0))
if [ "$tests" = ON ]; then
    bash "$root/scripts/install-deps.sh" --tests
else
    bash "$root/scripts/install-deps.sh"
fi
# The test switches are given every time: the cache of a build folder
# configured the other way keeps them otherwise.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUENVALE_BUILD_TESTS="$tests" -DQUENVALE_BUILD_BENCHMARKS="$tests" \
    -DQUENVALE_WERROR="${QUENVALE_WERROR:-OFF}" "$@"
cmake --build "$build" --parallel
