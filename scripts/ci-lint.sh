#!/usr/bin/env bash
# The tree's lint, for CI and for a developer before a commit:
#
#   scripts/ci-lint.sh [format|tidy]...     (both when none is named)
#
# format: every tracked C and C++ source must be as clang-format 14 writes
#   it under the root .clang-format (`clang-format-14 -i FILE` fixes one).
# tidy: clang-tidy 14 with the root .clang-tidy over every tracked source
#   file the build compiles, and the project's headers they include; every
#   finding is an error. The compile commands come from build-lint/,
#   configured with Clang 14 (nothing is built there).
#
# CLANG_FORMAT and CLANG_TIDY name other binaries; LINT_JOBS the parallel
# clang-tidy processes (default: all cores).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
clang_format="${CLANG_FORMAT:-clang-format-14}"
clang_tidy="${CLANG_TIDY:-clang-tidy-14}"
jobs="${LINT_JOBS:-$(nproc)}"
lint_build="$root/build-lint"

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(format tidy)
for step in "${steps[@]}"; do
    case "$step" in
    format | tidy) ;;
    *)
        echo "ci-lint.sh: unknown step '$step' (format or tidy)" >&2
        exit 2
        ;;
    esac
done

bash "$root/scripts/install-deps.sh" --tests
cd "$root"
mapfile -d '' -t sources < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ ${#sources[@]} -eq 0 ]; then
    echo "ci-lint.sh: git lists no C or C++ source in $root" >&2
    exit 2
fi

check_format() {
    echo "== clang-format: ${#sources[@]} tracked sources"
    local unformatted
    unformatted="$(printf '%s\0' "${sources[@]}" |
        xargs -0 -n 20 -P "$jobs" "$clang_format" --dry-run -Werror 2>&1 || true)"
    if [ -n "$unformatted" ]; then
        echo "$unformatted"
        echo "FAILED: these files are not formatted (fix with: $clang_format -i FILE):"
        sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/  \1/p' <<<"$unformatted" | sort -u
        return 1
    fi
    echo "every source is formatted"
}

check_tidy() {
    cmake -S "$root" -B "$lint_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DQUENVALE_BUILD_WEB=ON >/dev/null ||
        return 1
    # The tracked translation units the build compiles; the rest (a source
    # compiled only by a test, for another target) are listed, not checked.
    local units=() skipped=() file
    for file in "${sources[@]}"; do
        case "$file" in
        *.h | *.hpp) continue ;;
        esac
        if grep -q -F "\"file\": \"$root/$file\"" "$lint_build/compile_commands.json"; then
            units+=("$file")
        else
            skipped+=("$file")
        fi
    done
    echo "== clang-tidy: ${#units[@]} translation units and the headers they include"
    if [ ${#skipped[@]} -gt 0 ]; then
        echo "not in the build's compile commands, so not checked: ${skipped[*]}"
    fi
    local logs
    logs="$(mktemp -d)"
    # shellcheck disable=SC2064
    trap "rm -rf '$logs'" RETURN
    local failed=0
    # One log per unit, shown whole for the units with a finding.
    printf '%s\0' "${units[@]}" | xargs -0 -P "$jobs" -I{} sh -c '
        log="$1/$(printf %s "$2" | tr / _).log"
        "$3" -p "$4" --quiet --header-filter="^$5/" "$2" >"$log" 2>&1 || echo "$2" >"$log.failed"
    ' sh "$logs" {} "$clang_tidy" "$lint_build" "$root"
    local marker
    for marker in "$logs"/*.failed; do
        [ -e "$marker" ] || continue
        failed=1
        cat "${marker%.failed}"
    done
    if [ "$failed" -ne 0 ]; then
        echo "FAILED: clang-tidy findings (one line each, a header's once):"
        cat "$logs"/*.log | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' |
            sed -E 's#/[^/]+/\.\./#/#g' | sort -u | sed 's/^/  /'
        return 1
    fi
    echo "no finding"
}

status=0
for step in "${steps[@]}"; do
    "check_$step" || status=1
done
exit "$status"
