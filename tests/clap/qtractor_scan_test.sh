#!/usr/bin/env bash
# Qtractor's plug-in scanner, run as Qtractor runs it, must list the built
# Quenvale.clap as one plug-in with 2 audio inputs, 2 audio outputs, no MIDI
# and 6 parameters, with state (EXT). The scanner exits 0 even when it refuses
# a file, so only its CLAP| line counts.
# Usage: qtractor_scan_test.sh PATH/TO/Quenvale.clap. Exits 77 (skipped)
# without Debian's qtractor package.
set -euo pipefail
clap_file="$(realpath "$1")"

qtractor="$(command -v qtractor || true)"
if [ -z "$qtractor" ]; then
    echo "qtractor is not installed: skipped"
    exit 77
fi
# The package puts the scanner in lib/<multiarch>/qtractor under the prefix
# of the qtractor program.
prefix="$(dirname "$(dirname "$(realpath "$qtractor")")")"
multiarch="$(gcc -print-multiarch 2>/dev/null || dpkg-architecture -qDEB_HOST_MULTIARCH)"
scanner="$prefix/lib/$multiarch/qtractor/qtractor_plugin_scan"
[ -x "$scanner" ] || {
    echo "FAILED: qtractor is installed but its scanner $scanner is not"
    exit 1
}

output="$(echo "CLAP:$clap_file" | QT_QPA_PLATFORM=offscreen timeout 60 "$scanner" 2>&1)"
echo "$output"
lines="$(grep '^CLAP|' <<<"$output" || true)"
[ "$(grep -c . <<<"$lines")" -eq 1 ] || {
    echo "FAILED: expected one CLAP| line"
    exit 1
}
IFS='|' read -r type name audio midi params flags file index _ <<<"$lines"
expect() { # field, actual, expected
    [ "$2" = "$3" ] || {
        echo "FAILED: $1 is '$2', not '$3'"
        exit 1
    }
}
expect type "$type" CLAP
expect name "$name" Quenvale
expect "audio in:out" "$audio" 2:2
expect "MIDI in:out" "$midi" 0:0
expect "parameters in:out" "$params" 6:0
expect flags "$flags" EXT,RT
expect file "$file" "$clap_file"
expect index "$index" 0
echo "ok: Qtractor's scanner lists Quenvale with 2:2 audio and 6 parameters"
