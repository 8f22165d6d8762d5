#!/usr/bin/env bash
# Configures and builds the project (Release), in build/ or the folder given,
# with any further CMake options given after it:
#
#   scripts/build.sh [BUILD_DIR [CMAKE_OPTION...]]
#
# QUENVALE_WERROR=ON in the environment (CI sets it) makes every warning an
# error.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
shift $(($# > 0 ? 1 : 0))
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUENVALE_WERROR="${QUENVALE_WERROR:-OFF}" "$@"
cmake --build "$build" --parallel
