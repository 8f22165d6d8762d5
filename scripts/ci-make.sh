#!/usr/bin/env bash
# CI job: the build as most people and IDEs type it, with CMake's default
# generator (Unix Makefiles) and every core, in build-make/. The Makefile
# generators run a custom command once in every target that lists its
# output, so a generated file claimed by two targets is made twice at once
# here and the two runs clobber each other; Ninja never shows that.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-make"
rm -rf "$build"
cmake -S "$root" -B "$build" -DQUENVALE_WERROR="${QUENVALE_WERROR:-OFF}"
cmake --build "$build" -j"$(nproc)"
