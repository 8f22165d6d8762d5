#!/usr/bin/env bash
# CI job for the Debian package. Builds quenvale_<version>_amd64.deb from the
# Release build in build/ (CPack, see cmake/debian-package.cmake), lints it,
# installs it with apt-get, checks that hosts find what it installed with no
# search path set, and that purging it leaves nothing behind.
# Needs root (it installs the package) and the packages of
# scripts/ci-packages.txt. SOURCE_DATE_EPOCH, when set, dates the changelog.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
export DEBIAN_FRONTEND=noninteractive

source "$root/scripts/ci-checks.sh"

bash "$root/scripts/build.sh"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
package="$build/quenvale_${version}_amd64.deb"
rm -f "$package"
(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$package" ] || {
    echo "FAILED: CPack made no $package"
    exit 1
}

lv2_uri="$(sed -n 's/^QUENVALE_LV2_URI:INTERNAL=//p' "$build/CMakeCache.txt")"
vst2_file=/usr/lib/lxvst/Quenvale.so

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

lintian_finds_no_error() {
    lintian --fail-on error "$package" | sed 's/^/  /'
}

# Every file and folder below the places a package may touch, and dpkg's
# record of the installed packages' scripts and file lists.
system_files() {
    find /usr /etc /opt /var/lib/dpkg/info -xdev -print 2>/dev/null | LC_ALL=C sort
}

installs_with_apt() {
    apt-get install -y -qq "$package" >"$work/apt-install.log" 2>&1 || {
        sed 's/^/  /' "$work/apt-install.log"
        return 1
    }
    [ "$(dpkg-query -W -f='${Status}' quenvale)" = "install ok installed" ]
}

installs_in_place() {
    local missing=0 path
    for path in "$vst2_file" /usr/lib/vst3/Quenvale.vst3/Contents/x86_64-linux/Quenvale.so \
        /usr/lib/clap/Quenvale.clap /usr/lib/lv2/Quenvale.lv2/manifest.ttl /usr/bin/quenvale-render /usr/bin/quenvale-validate \
        /usr/share/man/man1/quenvale-render.1.gz /usr/share/man/man1/quenvale-validate.1.gz \
        /usr/share/doc/quenvale/copyright /usr/share/doc/quenvale/README.md \
        /usr/share/doc/quenvale/changelog.gz; do
        [ -f "$path" ] || {
            echo "  missing: $path"
            missing=1
        }
    done
    [ "$missing" -eq 0 ]
}

# Every page the installed README links to lies beside it.
readme_links_resolve() {
    local folder=/usr/share/doc/quenvale missing=0 link
    while read -r link; do
        [ -f "$folder/$link" ] || {
            echo "  missing: $folder/$link"
            missing=1
        }
    done < <(grep -o '](docs/[^)#]*' "$folder/README.md" | cut -c 3- | sort -u)
    [ "$missing" -eq 0 ]
}

# The listing is read whole first: grep -q ends at its first match, and under
# pipefail the producer's death by SIGPIPE on its next line would fail the
# check on a machine with many plug-ins.
lv2ls_lists_the_uri() {
    local listing
    listing="$(env -u LV2_PATH lv2ls)" || return 1
    grep -q -x -F "$lv2_uri" <<<"$listing"
}

# Ardour's VST2 scanner on the installed file, then a headless session that
# finds the plug-in through Ardour's default search path alone.
ardour_finds_the_plugin() {
    local scanner
    scanner="$(grep -m 1 '/ardour-vst-scanner$' <<<"$(dpkg-query -L ardour)")"
    (
        export HOME="$work/home"
        export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
        export XDG_DATA_HOME="$HOME/.local/share" XDG_RUNTIME_DIR="$HOME/runtime"
        unset LXVST_PATH VST_PATH DISPLAY WAYLAND_DISPLAY
        mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
        timeout 60 env LD_LIBRARY_PATH="$(dirname "$scanner")" "$scanner" -f "$vst2_file" \
            </dev/null >"$work/scan.log" 2>&1 &&
            timeout 120 ardour7-lua "$root/tests/package/ardour_finds_plugin.lua" \
                "$work/session" Quenvale "$vst2_file" </dev/null >"$work/session.log" 2>&1
    ) || {
        cat "$work/scan.log" "$work/session.log" 2>/dev/null | tail -n 40 | sed 's/^/  /'
        return 1
    }
    grep -v -E '^(\[WARNING\]|\[Info\]|Butler |Do \*not\*)' "$work/session.log" | sed 's/^/  /'
}

render_runs_from_path() {
    local answer
    answer="$(cd "$work" && env -i PATH=/usr/bin:/bin quenvale-render --version)" || return 1
    echo "  $answer"
    [ "$(command -v quenvale-render)" = /usr/bin/quenvale-render ] &&
        [[ "$answer" == "quenvale-render $version"* ]]
}

purges_without_a_trace() {
    apt-get purge -y -qq quenvale >"$work/apt-purge.log" 2>&1 || {
        sed 's/^/  /' "$work/apt-purge.log"
        return 1
    }
    system_files >"$work/after.txt"
    diff "$work/before.txt" "$work/after.txt" | sed 's/^/  /'
    [ "${PIPESTATUS[0]}" -eq 0 ]
}

if [[ "$(dpkg-query -W -f='${Status}' quenvale 2>/dev/null)" == *" installed" ]]; then
    echo "FAILED: quenvale is installed already; this job needs a machine without it"
    exit 1
fi
system_files >"$work/before.txt"

check "lintian finds no error in $(basename "$package")" lintian_finds_no_error
check "apt-get installs $(basename "$package")" installs_with_apt
check "the files are in their Debian places" installs_in_place
check "the README's links lead to pages installed beside it" readme_links_resolve
check "lv2ls lists $lv2_uri with no LV2_PATH" lv2ls_lists_the_uri
check "Ardour finds and inserts Quenvale with no VST2 path set" ardour_finds_the_plugin
check "quenvale-render --version runs from /usr/bin" render_runs_from_path
check "purging the package leaves nothing behind" purges_without_a_trace

checks_passed package
