#!/usr/bin/env bash
# CI job for 64-bit ARM Linux. Installs the arm64 libraries beside the amd64
# ones (Debian multiarch), cross-compiles everything with Clang for
# aarch64-linux-gnu into build-arm64/ (cmake/aarch64-linux-gnu.cmake), runs
# the test suite there under qemu-user, renders the same commands with the
# ARM and the x86-64 quenvale-render and compares the files byte for byte,
# and makes and lints quenvale_<version>_arm64.deb.
# Needs root for the package installation, which it skips when everything is
# installed already.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
arm_build="$root/build-arm64"
started=$SECONDS

source "$root/scripts/ci-checks.sh"

bash "$root/scripts/build.sh"
bash "$root/scripts/install-foreign-deps.sh" arm64
cmake -S "$root" -B "$arm_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DQUENVALE_BUILD_BENCHMARKS=OFF
cmake --build "$arm_build" --parallel
echo "arm: built in $((SECONDS - started)) s"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The machine each ELF file was built for, as readelf names it.
elf_machine() {
    readelf -h "$1" | sed -n 's/^ *Machine: *//p'
}

plugins_are_arm_modules() {
    local module machine status=0
    for module in "$arm_build/vst2/Quenvale.so" "$arm_build/lv2/Quenvale.lv2/quenvale.so" \
        "$arm_build/vst3/Quenvale.vst3/Contents/aarch64-linux/Quenvale.so" \
        "$arm_build/clap/Quenvale.clap"; do
        machine="$(elf_machine "$module")"
        [ "$machine" = AArch64 ] || {
            echo "  $module: $machine"
            status=1
        }
    done
    return "$status"
}

suite_passes_under_qemu() {
    ctest --test-dir "$arm_build" --output-on-failure --parallel "$(nproc)" \
        >"$work/ctest.log" 2>&1 || {
        grep -v -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$work/ctest.log" | sed 's/^/  /'
        return 1
    }
    tail -n 1 "$work/ctest.log" | sed 's/^/  /'
    grep -E 'tests passed' "$work/ctest.log" | sed 's/^/  /'
}

reference_renders_bit_for_bit() {
    ctest --test-dir "$arm_build" -R 'GoldenRender' --output-on-failure >"$work/golden.log" 2>&1 || {
        sed 's/^/  /' "$work/golden.log"
        return 1
    }
    grep -E 'tests passed' "$work/golden.log" | sed 's/^/  /'
}

# Renders with one build's quenvale-render into a folder of its own. The
# input file is the x86-64 build's demo, so both sides read the same bytes.
render_all() { # folder, renderer...
    local folder="$1"
    shift
    mkdir -p "$folder"
    (
        cd "$folder"
        "$@" --demo demo.wav --quiet
        "$@" "$work/input.wav" wet.wav --regen 0.8 --derez 0.3 --filter 0.7 --mix 0.4 \
            --tail 2 --format 24 --quiet
        "$@" "$work/input.wav" wet.aiff --block 37 --position 0.9 --early-rf 0.2 --tail 0 \
            --format 16 --quiet
        "$@" --save-preset hall.fxp --regen 0.75 --position 0.8 --filter 0.3
        "$@" "$work/input.wav" hall.wav --preset hall.fxp --precision 64 --format double \
            --tail 1 --quiet
        "$@" --impulse-response ir.wav --regen 0.3 --derez 0.9 --rate 96000 --tail 1 --quiet
    )
}

renders_equal_the_x86_64_build() {
    local x86_render="$root/build/tools/render/quenvale-render"
    "$x86_render" --demo "$work/input.wav" --quiet
    render_all "$work/x86-64" "$x86_render" &&
        render_all "$work/arm64" "$arm_build/emulated/quenvale-render" || return 1
    local file status=0
    for file in "$work/x86-64"/*; do
        if cmp "$file" "$work/arm64/$(basename "$file")"; then
            echo "  $(basename "$file"): $(stat -c %s "$file") bytes, identical"
        else
            status=1
        fi
    done
    return "$status"
}

arm64_package_lints_clean() {
    local version package
    version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$arm_build/CMakeCache.txt")"
    package="$arm_build/quenvale_${version}_arm64.deb"
    rm -f "$package"
    (cd "$arm_build" && cpack -G DEB >/dev/null) && [ -f "$package" ] || {
        echo "  CPack made no $package"
        return 1
    }
    dpkg-deb -f "$package" Architecture Depends | sed 's/^/  /'
    mkdir -p "$work/arm64-package"
    dpkg-deb -x "$package" "$work/arm64-package"
    local binary status=0
    for binary in usr/bin/quenvale-render usr/bin/quenvale-validate usr/lib/lxvst/Quenvale.so \
        usr/lib/lv2/Quenvale.lv2/quenvale.so usr/lib/vst3/Quenvale.vst3/Contents/aarch64-linux/Quenvale.so \
        usr/lib/clap/Quenvale.clap; do
        [ "$(elf_machine "$work/arm64-package/$binary")" = AArch64 ] || {
            echo "  /$binary is not an AArch64 file"
            status=1
        }
    done
    lintian --fail-on error "$package" | sed 's/^/  /'
    [ "${PIPESTATUS[0]}" -eq 0 ] && [ "$status" -eq 0 ]
}

check "the plug-in modules are AArch64 files in their ARM places" plugins_are_arm_modules
check "the test suite passes under qemu-aarch64" suite_passes_under_qemu
check "the three reference renders come out bit for bit" reference_renders_bit_for_bit
check "quenvale-render gives the x86-64 build's bytes" renders_equal_the_x86_64_build
check "quenvale_<version>_arm64.deb holds AArch64 files and lintian finds no error" \
    arm64_package_lints_clean

echo "arm: $((SECONDS - started)) s"
checks_passed arm
