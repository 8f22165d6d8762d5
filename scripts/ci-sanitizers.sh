#!/usr/bin/env bash
# CI job: the whole test suite built with Clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), then the validator's thread
# checks under ThreadSanitizer (build-tsan/). Every sanitizer
# report ends its process with an error, so any report fails the job.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" --tests
jobs="$(nproc)"

# Tests that run the plug-in inside programs built without a sanitizer
# (Ardour, the LV2 hosts lv2file and lv2apply, Qtractor's plug-in scanner)
# cannot load instrumented code; they run in the normal suite.
external_hosts='^(ardour|Hosts/Lv2Render|clap_qtractor_scan)'

# The sanitizer runtime lives in the executables; the plug-in modules take
# their sanitizer symbols from the process that loads them, so they are
# linked without --no-undefined.
configure() {
    local dir="$1" flags="$2"
    shift 2
    cmake -S "$root" -B "$root/$dir" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" \
        -DCMAKE_MODULE_LINKER_FLAGS="$flags" \
        -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
        -DQUENVALE_NO_UNDEFINED=OFF \
        -DQUENVALE_WERROR="${QUENVALE_WERROR:-OFF}" \
        -DQUENVALE_BUILD_BENCHMARKS=OFF "$@"
}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole test suite"
configure build-asan \
    "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
cmake --build "$root/build-asan" --parallel "$jobs"
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"
ctest --test-dir "$root/build-asan" --output-on-failure --no-tests=error --parallel "$jobs" \
    -E "$external_hosts"

echo "== ThreadSanitizer: the validator's thread checks on every format"
configure build-tsan "-fsanitize=thread -fno-omit-frame-pointer -g" -DQUENVALE_BUILD_TESTS=ON
cmake --build "$root/build-tsan" --parallel "$jobs" \
    --target quenvale-validate quenvale_vst2 quenvale_vst3 quenvale_clap quenvale_lv2 \
    validator_fixture
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
validator="$root/build-tsan/tools/validate/quenvale-validate"
# thread-safety: parameters and state reads beside processing; state-threads:
# two threads saving the state and reading the program name while a third
# loads states and names and a fourth processes.
for plugin in vst2/Quenvale.so vst3/Quenvale.vst3 clap/Quenvale.clap lv2/Quenvale.lv2; do
    "$validator" --seed 1 --check thread-safety --check state-threads "$root/build-tsan/$plugin"
done

# Each check must fail the fixture with the fault it is there to catch.
fixture="$root/build-tsan/tests/validate/validator_fixture.so"
expect_caught() { # fault, check, what the check must catch
    echo "== ThreadSanitizer: $2 fails a plug-in with $3"
    if QUENVALE_FIXTURE_FAULT="$1" "$validator" --seed 1 --check "$2" "$fixture" 2>/dev/null; then
        echo "the $2 check did not catch the fixture's $3" >&2
        exit 1
    fi
    echo "caught"
}
expect_caught racy-parameters thread-safety "racing parameters"
expect_caught torn-state state-threads "torn saved state"
