#!/usr/bin/env bash
# CI job: the libFuzzer targets (dispatcher, chunk loader, parameter
# sequences with processing, the CLAP plug-in's events and state) built with
# Clang 14 under AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/, each run for a bounded time (FUZZ_SECONDS, 60 by default) from
# the committed seed corpus in tests/fuzz/corpus/, all side by side. A crash,
# a sanitizer report, a failed property or an input that runs longer than
# 10 s fails the job; its input is kept in build-fuzz/findings/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" --tests
seconds="${FUZZ_SECONDS:-60}"
targets=(dispatcher chunk processing clap)

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
cmake -S "$root" -B "$root/build-fuzz" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DQUENVALE_FUZZ=ON -DQUENVALE_BUILD_BENCHMARKS=OFF -DQUENVALE_BUILD_TOOLS=ON \
    -DQUENVALE_WERROR="${QUENVALE_WERROR:-OFF}"
cmake --build "$root/build-fuzz" --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}"

findings="$root/build-fuzz/findings"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
pids=()
for target in "${targets[@]}"; do
    mkdir -p "$work/$target"
    # New inputs go to a scratch corpus; the committed seeds are only read.
    "$root/build-fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$findings/$target-" \
        "$work/$target" "$root/tests/fuzz/corpus/$target" >"$work/$target.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    target="${targets[$i]}"
    if wait "${pids[$i]}"; then
        runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$')"
        echo "fuzz_$target: $runs executions in ${seconds} s, no finding"
    else
        failed=1
        echo "fuzz_$target: FAILED"
        tail -n 60 "$work/$target.log"
    fi
done
exit "$failed"
