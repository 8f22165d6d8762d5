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
native="$(dpkg --print-architecture)"
# Whether a package is installed for this machine's own architecture, or as
# one for all: dpkg lists a library installed for a foreign architecture too
# (the ARM jobs') once per architecture.
installed() { # package
    local status
    status="$(dpkg-query -W -f='${Status}' "$1:$native" 2>/dev/null ||
        dpkg-query -W -f='${Status}' "$1:all" 2>/dev/null)" || return 1
    [ "$status" = "install ok installed" ]
}
missing=()
for package in "${wanted[@]}"; do
    installed "$package" || missing+=("$package")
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
