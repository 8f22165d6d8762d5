#!/usr/bin/env bash
# quenvale-host-check's answers to a user's mistakes: one line naming the
# problem, exit status 1, and no file of the user's overwritten.
# Usage: host_check_errors.sh HOST_CHECK PLUGIN
set -uo pipefail
host_check="$1"
plugin="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

expect_refusal() { # description, expected message part, arguments...
    local description="$1" message="$2"
    shift 2
    local output status
    output="$("$host_check" "$@" 2>&1 >/dev/null)"
    status=$?
    if [ "$status" -ne 1 ] || [ "$(wc -l <<<"$output")" -ne 1 ] || [[ "$output" != *"$message"* ]]; then
        echo "FAILED: $description: status $status, message: $output"
        failures=$((failures + 1))
    fi
}

expect_refusal "missing plug-in" "cannot load plug-in $work/missing.so" "$work/missing.so"

echo "keep me" >"$work/reference.f64"
expect_refusal "existing reference" "$work/reference.f64 exists already" \
    "$plugin" --write-reference "$work/reference.f64"
[ "$(cat "$work/reference.f64")" = "keep me" ] || {
    echo "FAILED: the existing reference file was changed"
    failures=$((failures + 1))
}

printf 'short' >"$work/short.f64"
expect_refusal "truncated reference" "$work/short.f64 is not a reference render" \
    "$plugin" --compare-reference "$work/short.f64"

# Asked for help, it answers with its usage on stdout, not as a plug-in name.
help="$("$host_check" --help 2>&1)"
status=$?
if [ "$status" -ne 0 ] || [[ "$help" != "usage: quenvale-host-check PLUGIN"* ]]; then
    echo "FAILED: --help: status $status, output: $help"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
