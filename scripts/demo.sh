#!/usr/bin/env bash
# Installs what the build needs (no test tools), builds the plug-ins and the
# tools and renders the built-in demo (a few plucked notes and a drum hit,
# dry and then through the reverb) to quenvale-demo.wav in the current
# folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" --no-tests
"$root/build/tools/render/quenvale-render" --demo quenvale-demo.wav --force
echo "Wrote $(pwd)/quenvale-demo.wav"
