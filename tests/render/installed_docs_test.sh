#!/usr/bin/env bash
# What `cmake --install` puts in place for the command-line tools: manual
# pages that groff formats without a warning and that describe every option
# of the program's --help, and a bash completion that completes options,
# values and file names.
#   installed_docs_test.sh BUILD_DIR [EMULATOR...]
# A cross build names the emulator its programs run under.
set -euo pipefail
build="$1"
shift
emulator=("$@")
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for program in quenvale-render quenvale-validate; do
    # Installed gzip-compressed, as Debian wants every manual page.
    page="$prefix/share/man/man1/$program.1.gz"
    [[ -f "$page" ]] || fail "no manual page $page"
    warnings="$(gzip -dc "$page" | groff -man -Tutf8 -ww -z 2>&1)"
    [[ -z "$warnings" ]] || fail "groff warns about $program.1: $warnings"
    text="$(gzip -dc "$page" | groff -man -Tutf8 -P-cbou 2>/dev/null)"
    grep -q "^NAME" <<<"$text" || fail "$program.1 has no NAME section"
    grep -q "^SYNOPSIS" <<<"$text" || fail "$program.1 has no SYNOPSIS section"
    # Every option the program lists, described as an item of its own.
    help="$("${emulator[@]}" "$prefix/bin/$program" --help)" || fail "$program --help failed"
    for option in $(grep -oE -- '^  (-[A-Za-z], )?--[a-z-]+' <<<"$help" | grep -oE -- '--[a-z-]+'); do
        grep -qE -- "^ +(-[A-Za-z], )?$option( |\$)" <<<"$text" ||
            fail "$program.1 does not describe $option"
    done
done
grep -q "^EXIT STATUS" <<<"$(gzip -dc "$prefix/share/man/man1/quenvale-render.1.gz" |
    groff -man -Tutf8 -P-cbou)" ||
    fail "quenvale-render.1 has no EXIT STATUS section"

completion="$prefix/share/bash-completion/completions/quenvale-render"
[[ -f "$completion" ]] || fail "no bash completion $completion"
# shellcheck source=/dev/null
source "$completion"
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _quenvale_render
    if ((${#COMPREPLY[@]} > 0)); then
        printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
    fi
}
cd "$prefix"
touch hall.fxp
expect() {
    local got
    got="$(complete_words "${@:2}")"
    [[ "$got" == "$1" ]] || fail "completing '${*:2}' gave '$got', expected '$1'"
}
expect "--impulse-response " quenvale-render --imp
expect "--plot --plot-size " quenvale-render in.wav out.wav --plo
expect "32 64 " quenvale-render --precision ""
expect "float " quenvale-render out.wav --format f
expect "w64 wav " quenvale-render - --type w
expect "hall.fxp " quenvale-render --preset ha
expect "" quenvale-render --regen ""
echo "manual pages and completion installed and complete"
