#!/usr/bin/env bash
# Installs the Debian libraries of another architecture that a cross build
# needs (Debian multiarch, side by side with the amd64 ones), from the list
# scripts/ci-packages-ARCH.txt, adding the architecture first where dpkg
# lacks it:
#
#   scripts/install-foreign-deps.sh arm64
#
# Multiarch keeps a library and its amd64 twin at the same version, so
# apt-get may upgrade amd64 packages here; it removes none. Needs root (or
# sudo) only when something is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
arch="${1:?usage: install-foreign-deps.sh ARCH}"
list="$here/ci-packages-$arch.txt"
[ -f "$list" ] || {
    echo "install-foreign-deps.sh: no package list $list" >&2
    exit 1
}
mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$list")
missing=()
for package in "${wanted[@]}"; do
    if [ "$(dpkg-query -W -f='${Status}' "$package:$arch" 2>/dev/null)" != \
        "install ok installed" ]; then
        missing+=("$package:$arch")
    fi
done
[ ${#missing[@]} -gt 0 ] || exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
if ! grep -q -x "$arch" <<<"$(dpkg --print-foreign-architectures)"; then
    $sudo dpkg --add-architecture "$arch"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
