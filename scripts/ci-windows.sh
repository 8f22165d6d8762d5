#!/usr/bin/env bash
# CI job for the Windows plug-ins. Cross-compiles Quenvale.dll (VST 2.4), the
# Quenvale.vst3 bundle, the CLAP plug-in Quenvale.clap and the project's host
# check with mingw-w64 into build-windows/, checks the modules' export tables
# and the DLLs they import, then runs the Windows host check under wine
# against each plug-in and compares its render with the Linux VST 2.4
# build's (see tools/host/host_check.cpp for what is compared and why).
# Needs the packages of scripts/ci-packages.txt; runs headless, as root or not.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
windows_build="$root/build-windows"
mingw_objdump=x86_64-w64-mingw32-objdump

source "$root/scripts/ci-checks.sh"

# The Linux build provides the reference render.
bash "$root/scripts/build.sh"
cmake -S "$root" -B "$windows_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DQUENVALE_BUILD_TESTS=OFF \
    -DQUENVALE_BUILD_BENCHMARKS=OFF \
    -DQUENVALE_WERROR="${QUENVALE_WERROR:-OFF}"
cmake --build "$windows_build" --parallel

dll="$windows_build/vst2/Quenvale.dll"
vst3_bundle="$windows_build/vst3/Quenvale.vst3"
vst3_dll="$vst3_bundle/Contents/x86_64-win/Quenvale.vst3"
clap_dll="$windows_build/clap/Quenvale.clap"
host_check_exe="$windows_build/tools/host/quenvale-host-check.exe"

# The names in the export table, one per line, sorted.
exported_names() {
    "$mingw_objdump" -p "$1" |
        sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^\s*\[ *[0-9]*\] //p' | sort
}

exports_exactly() { # DLL, the expected names in sorted order
    local names
    names="$(exported_names "$1" | tr '\n' ' ')"
    [ "$names" = "$2" ] || {
        echo "  exports: $names"
        return 1
    }
}

# One function under both names: a single address in the export address table.
both_names_one_function() {
    local addresses
    addresses="$("$mingw_objdump" -p "$dll" |
        sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' |
        sed -n 's/.*\] \([0-9a-f]*\) Export RVA$/\1/p' | sort -u | wc -l)"
    [ "$addresses" -eq 1 ]
}

# Windows' own DLLs only: no C++ runtime, libgcc or winpthread DLL to ship.
imports_only_system_dlls() {
    local imports foreign
    imports="$("$mingw_objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p')"
    foreign="$(grep -v -i -x -E 'kernel32\.dll|msvcrt\.dll|ucrtbase\.dll|api-ms-win-[a-z0-9-]+\.dll' \
        <<<"$imports" || true)"
    [ -z "$foreign" ] || {
        echo "  $(basename "$1") imports: $(tr '\n' ' ' <<<"$foreign")"
        return 1
    }
}

# Wine's drive Z: is the root of the Unix file system.
windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

work="$(mktemp -d)"
export WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    if [ -d "$WINEPREFIX" ]; then
        timeout 60 wineserver -k 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

reference="$work/linux-render.f64"
linux_reference() {
    "$root/build/tools/host/quenvale-host-check" "$root/build/vst2/Quenvale.so" \
        --write-reference "$reference" >/dev/null || {
        echo "  the Linux build fails its own host check"
        return 1
    }
    # The first start creates the prefix, which may take a while.
    timeout 300 wineboot --init >/dev/null 2>&1 || true
}

runs_under_wine() { # the plug-in: the VST 2.4 DLL, the VST3 bundle or the CLAP file
    timeout 300 wine "$host_check_exe" "$(windows_path "$1")" \
        --compare-reference "$(windows_path "$reference")" | tr -d '\r' | sed 's/^/  /'
}

check "Quenvale.dll exports exactly VSTPluginMain and main" \
    exports_exactly "$dll" "VSTPluginMain main "
check "VSTPluginMain and main are one function" both_names_one_function
check "the VST3 module exports exactly GetPluginFactory, InitDll and ExitDll" \
    exports_exactly "$vst3_dll" "ExitDll GetPluginFactory InitDll "
check "Quenvale.dll imports only system DLLs" imports_only_system_dlls "$dll"
check "the VST3 module imports only system DLLs" imports_only_system_dlls "$vst3_dll"
check "Quenvale.clap exports exactly clap_entry" exports_exactly "$clap_dll" "clap_entry "
check "Quenvale.clap imports only system DLLs" imports_only_system_dlls "$clap_dll"
check "quenvale-host-check.exe imports only system DLLs" imports_only_system_dlls "$host_check_exe"
check "the Linux build writes the reference render" linux_reference
check "the Windows host check passes under wine on Quenvale.dll" runs_under_wine "$dll"
check "the Windows host check passes under wine on Quenvale.vst3" runs_under_wine "$vst3_bundle"
check "the Windows host check passes under wine on Quenvale.clap" runs_under_wine "$clap_dll"

checks_passed windows
