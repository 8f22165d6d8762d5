#!/usr/bin/env bash
# Installs the Debian packages the build needs (scripts/build-packages.txt:
# the plug-ins, the tools and the demo) and, with --tests, those the tests
# and the CI jobs add (scripts/ci-packages.txt), each only when it is not
# installed yet. Needs root (or sudo) only when something is missing.
#
#   scripts/install-deps.sh [--tests]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lists=("$here/build-packages.txt")
case "${1-}" in
"") ;;
--tests) lists+=("$here/ci-packages.txt") ;;
*)
    echo "usage: install-deps.sh [--tests]" >&2
    exit 2
    ;;
esac
mapfile -t wanted < <(cat "${lists[@]}" | grep -v -E '^\s*(#|$)')
missing=()
for package in "${wanted[@]}"; do
    if [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" != "install ok installed" ]; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
