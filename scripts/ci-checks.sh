# The checks of a CI job, sourced by the scripts/ci-*.sh that have several:
# `check DESCRIPTION COMMAND...` runs the command and prints "ok:" or
# "FAILED:" with the description, and `checks_passed JOB` prints the count
# and fails when any check did.
passed=0
failed=0
check() { # description, command...
    local description="$1"
    shift
    if "$@"; then
        echo "ok: $description"
        passed=$((passed + 1))
    else
        echo "FAILED: $description"
        failed=$((failed + 1))
    fi
}

checks_passed() { # job name
    echo "$1: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
