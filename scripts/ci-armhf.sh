#!/usr/bin/env bash
# CI job for 32-bit ARM Linux (armhf, as a Raspberry Pi OS install runs).
# Installs the armhf libraries beside the amd64 ones (Debian multiarch),
# cross-compiles the engine, the VST 2.4 and LV2 plug-ins, the renderer and
# the engine's tests with Clang for arm-linux-gnueabihf into build-armhf/
# (cmake/arm-linux-gnueabihf.cmake), and runs the engine's tests, the
# reference-match and golden renders among them, under qemu-arm. The VST3
# and CLAP interface layers are written for 64-bit targets only, and with
# them the tools that host those formats.
# Needs root for the package installation, which it skips when everything is
# installed already.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
armhf_build="$root/build-armhf"
started=$SECONDS

source "$root/scripts/ci-checks.sh"

bash "$root/scripts/install-deps.sh" --tests
bash "$root/scripts/install-foreign-deps.sh" armhf
cmake -S "$root" -B "$armhf_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-linux-gnueabihf.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DQUENVALE_WERROR="${QUENVALE_WERROR:-OFF}" \
    -DQUENVALE_BUILD_BENCHMARKS=OFF
cmake --build "$armhf_build" --parallel \
    --target quenvale_vst2 quenvale_lv2 quenvale-render engine_tests
echo "armhf: built in $((SECONDS - started)) s"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

builds_are_armhf_files() {
    local file header status=0
    for file in vst2/Quenvale.so lv2/Quenvale.lv2/quenvale.so tools/render/quenvale-render \
        tests/engine/engine_tests; do
        header="$(readelf -h "$armhf_build/$file")" &&
            grep -q -E '^ *Class: *ELF32' <<<"$header" &&
            grep -q -E '^ *Machine: *ARM$' <<<"$header" || {
            echo "  $file is not a 32-bit ARM file"
            status=1
        }
    done
    return "$status"
}

# The whole engine test program under the emulator, which reports the
# reference-match and golden renders by name.
engine_tests_pass_under_qemu() {
    qemu-arm -L / "$armhf_build/tests/engine/engine_tests" >"$work/engine.log" 2>&1 || {
        grep -E '^\[  FAILED|Failure|error' "$work/engine.log" | sed 's/^/  /'
        return 1
    }
    grep -E '^\[       OK \] (GoldenRender|ReferenceMatch)\.' "$work/engine.log" | sed 's/^/  /'
    grep -E '^\[  PASSED' "$work/engine.log" | sed 's/^/  /'
}

renderer_runs_under_qemu() {
    (cd "$work" && "$armhf_build/emulated/quenvale-render" --demo demo.wav --quiet &&
        "$armhf_build/emulated/quenvale-render" demo.wav wet.wav --regen 0.8 --tail 1 --quiet) &&
        [ -s "$work/wet.wav" ]
}

check "the plug-ins, the renderer and the engine's tests are 32-bit ARM files" builds_are_armhf_files
check "the engine's tests pass under qemu-arm (reference match and golden renders)" \
    engine_tests_pass_under_qemu
check "quenvale-render renders under qemu-arm" renderer_runs_under_qemu

echo "armhf: $((SECONDS - started)) s"
checks_passed armhf
