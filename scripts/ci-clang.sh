#!/usr/bin/env bash
# CI job: the whole test suite built with Clang 14 (Release) in build-clang/,
# so that code only GCC accepts, or that only behaves under GCC, fails here.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" "$root/build-clang" \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
ctest --test-dir "$root/build-clang" --output-on-failure --no-tests=error --parallel "$(nproc)"
