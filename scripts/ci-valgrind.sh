#!/usr/bin/env bash
# CI job: the validator's full run on the real Quenvale.so and Quenvale.clap
# under valgrind memcheck. Every check runs in a process of its own, and each
# of those processes ends with memcheck's error count and leak check, so an
# invalid read or write, a use of uninitialised memory, or a block that is
# lost (definitely, indirectly or possibly) fails its check and the job.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"

memcheck=(valgrind -q --tool=memcheck --error-exitcode=99 --leak-check=full
    --show-leak-kinds=definite,indirect,possible
    --errors-for-leak-kinds=definite,indirect,possible
    # Round-robin threads, so the thread-safety check's two threads interleave.
    --fair-sched=yes)
validator="$root/build/tools/validate/quenvale-validate"

echo "== memcheck: quenvale-validate on Quenvale.so"
"${memcheck[@]}" "$validator" --seed 1 "$root/build/vst2/Quenvale.so"
echo "== memcheck: quenvale-validate on Quenvale.clap"
"${memcheck[@]}" "$validator" --seed 1 "$root/build/clap/Quenvale.clap"

# The same run must catch a plug-in that leaks its instance.
echo "== memcheck: the run fails a plug-in that leaks"
if QUENVALE_FIXTURE_FAULT=leaks-instance "${memcheck[@]}" "$validator" --seed 1 --quick \
    --check open-close-cycles "$root/build/tests/validate/validator_fixture.so" 2>/dev/null; then
    echo "memcheck did not catch the fixture's leak" >&2
    exit 1
fi
echo "the leak was caught"
