#!/usr/bin/env bash
# Prints a Markdown table of the reverberation time T30 (broadband, the mean
# of both channels) of Quenvale's impulse response across Regen and Derez,
# the other knobs at their defaults, measured by quenvale-render itself:
#
#   scripts/t30-table.sh > t30.md
#
# Needs a built quenvale-render (scripts/build.sh). QUENVALE_RENDER names
# another binary; REGEN_VALUES and DEREZ_VALUES (space-separated) change
# the grid; RATE the sample rate (default 48000).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
render="${QUENVALE_RENDER:-$root/build/tools/render/quenvale-render}"
read -r -a regens <<<"${REGEN_VALUES:-0 0.25 0.5 0.75 1}"
read -r -a derezes <<<"${DEREZ_VALUES:-0.1 0.25 0.5 0.75 0.9}"
rate="${RATE:-48000}"

if [ ! -x "$render" ]; then
    echo "t30-table.sh: no quenvale-render at $render (run scripts/build.sh first)" >&2
    exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The broadband T30 of every channel in the analysis JSON, one per line
# ("null" where the decay did not reach -35 dB).
broadband_t30() {
    sed -n 's/.*"broadband": {[^}]*"t30": \([^,}]*\).*/\1/p'
}

# The mean of the channels' values, to three significant digits, or n/a.
mean_or_na() {
    awk '$1 == "null" { missing = 1 } { sum += $1; n++ }
         END { if (missing || n == 0) print "n/a"; else printf "%.3g\n", sum / n }'
}

header="| Regen \\ Derez |"
rule="|---|"
for derez in "${derezes[@]}"; do
    header+=" $derez |"
    rule+="---|"
done
echo "$header"
echo "$rule"
for regen in "${regens[@]}"; do
    row="| $regen |"
    for derez in "${derezes[@]}"; do
        t30="$("$render" --impulse-response "$work/ir.wav" --force --quiet --rate "$rate" \
            --regen "$regen" --derez "$derez" --json | broadband_t30 | mean_or_na)"
        row+=" $t30 |"
    done
    echo "$row"
done
