#!/usr/bin/env bash
# CI job: a brief run of the benchmark, for its closing table of cost ratios
# in the log. CI machines are shared and noisy, so no figure gates anything;
# only a benchmark that cannot run fails the job. The build makes the web
# package too, whose WebAssembly modules are timed in node in the same run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# A build folder of its own: the README's test command builds build/ without
# the web package, and must not inherit this job's settings.
bash "$root/scripts/build.sh" "$root/build-bench" -DQUENVALE_BUILD_WEB=ON
"$root/build-bench/bench/quenvale_bench" --benchmark_min_time=0.05
