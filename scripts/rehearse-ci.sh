#!/usr/bin/env bash
# Rehearses CI as it runs: a fresh Debian 12 machine, as root, a fresh clone
# of one branch, `CI=true .ci/run`. Needs root, on a Linux machine with
# debootstrap (only for --make-base), git and util-linux' unshare.
#
#   scripts/rehearse-ci.sh [--base DIR] [--repo REPO] [--log FILE]
#                          [--no-apt-cache] [--keep] [BRANCH]
#   scripts/rehearse-ci.sh --make-base [--base DIR]
#
# Copies the base system (a Debian 12 system made by --make-base: the folder
# --base names, else the one $QUENVALE_CI_BASE names, else quenvale-ci-base
# beside this checkout) to a scratch folder beside it, clones BRANCH
# (default: the branch checked out here) of REPO (default: the repository
# this script belongs to) into /ci/quenvale there, and runs .ci/run in that
# root with /proc, /sys, /dev, /dev/pts and fresh tmpfs /tmp and /dev/shm
# mounted.
# Everything runs in a mount and PID namespace of its own: its mounts are
# never seen outside, and when .ci/run ends every process it left behind
# (a wineserver, say) ends with it, so a failed or interrupted rehearsal
# leaves nothing mounted or running. The scratch folder is removed (--keep
# keeps it). CI's time limit, 90 minutes, is enforced.
#
# The whole log goes to the terminal and to FILE (default: a new file in
# ci-rehearsals/ beside the base); the last line gives the branch, the
# commit, the exit status of .ci/run and its wall time. The exit status is
# that of .ci/run (124 when it ran out of time).
#
# Downloaded packages are kept in ci-apt-cache/ beside the base and offered
# to the next rehearsal, which still installs every package itself on its
# fresh system; --no-apt-cache downloads everything again.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
base="${QUENVALE_CI_BASE:-$(dirname "$(dirname "$here")")/quenvale-ci-base}"
repo=""
log=""
apt_cache=1
keep=0
make_base=0
branch=""
time_limit=90m

usage() {
    cat >&2 <<'EOF'
usage: rehearse-ci.sh [--base DIR] [--repo REPO] [--log FILE] [--no-apt-cache] [--keep] [BRANCH]
       rehearse-ci.sh --make-base [--base DIR]
EOF
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
    --base) base="${2:?--base needs a folder}"; shift 2 ;;
    --repo) repo="${2:?--repo needs a repository}"; shift 2 ;;
    --log) log="${2:?--log needs a file}"; shift 2 ;;
    --no-apt-cache) apt_cache=0; shift ;;
    --keep) keep=1; shift ;;
    --make-base) make_base=1; shift ;;
    -h | --help) usage ;;
    -*) echo "rehearse-ci.sh: unknown option $1" >&2; usage ;;
    *) [ -z "$branch" ] || usage; branch="$1"; shift ;;
    esac
done
[ "$(id -u)" -eq 0 ] || { echo "rehearse-ci.sh: needs root (chroot and mounts)" >&2; exit 2; }
base="$(realpath -m "$base")"
parent="$(dirname "$base")"

# The Debian mirror this machine's apt uses, so that no host name is fixed here.
host_mirror() {
    local uri
    uri="$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
        grep -v -e '-security' | head -n 1 || true)"
    [ -n "$uri" ] || uri="$(sed -n 's/^deb \(\[[^]]*\] \)\?\([^ ]*\) .*/\2/p' \
        /etc/apt/sources.list 2>/dev/null | grep -v -e '-security' | head -n 1 || true)"
    if [ -z "$uri" ]; then
        echo "rehearse-ci.sh: no Debian mirror in this machine's apt sources; set DEBIAN_MIRROR" >&2
        exit 2
    fi
    echo "$uri"
}

if [ "$make_base" -eq 1 ]; then
    [ ! -e "$base" ] || { echo "rehearse-ci.sh: $base exists; remove it first" >&2; exit 2; }
    command -v debootstrap >/dev/null ||
        { echo "rehearse-ci.sh: needs debootstrap (apt-get install debootstrap)" >&2; exit 2; }
    mirror="${DEBIAN_MIRROR:-$(host_mirror)}"
    partial="$base.partial"
    rm -rf --one-file-system "$partial"
    debootstrap --arch=amd64 bookworm "$partial" "$mirror"
    # A Debian 12 machine as installed: the release, its updates and its
    # security updates.
    rm -f "$partial/etc/apt/sources.list"
    cat >"$partial/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $mirror-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    rm -rf "$partial"/var/cache/apt/archives/*.deb "$partial"/var/lib/apt/lists/*
    mv "$partial" "$base"
    echo "base system ready in $base"
    exit 0
fi

[ -x "$base/bin/bash" ] ||
    { echo "rehearse-ci.sh: no base system in $base (make one with --make-base)" >&2; exit 2; }
# git names the common folder relative to $here in a main checkout.
[ -n "$repo" ] || repo="$(cd "$here" && cd "$(git rev-parse --git-common-dir)" && pwd)"
[ -n "$branch" ] || branch="$(git -C "$here" symbolic-ref --short HEAD)"
commit="$(git -C "$repo" rev-parse --verify --quiet "refs/heads/$branch^{commit}")" ||
    { echo "rehearse-ci.sh: $repo has no branch $branch" >&2; exit 2; }
if [ -z "$log" ]; then
    mkdir -p "$parent/ci-rehearsals"
    log="$parent/ci-rehearsals/$(date +%Y%m%d-%H%M%S)-${branch//\//-}-${commit:0:10}.log"
fi
cache="$parent/ci-apt-cache"
[ "$apt_cache" -eq 0 ] || mkdir -p "$cache/partial"

scratch="$(mktemp -d "$parent/ci-rehearsal.XXXXXX")"
root="$scratch/root"
# Mounts live only in the namespace below; refuse to delete anything that is
# still a mount point all the same.
cleanup() {
    if [ "$keep" -eq 1 ]; then
        echo "the rehearsal's system is kept in $root"
    elif grep -q -F " $scratch/" /proc/self/mounts; then
        echo "rehearse-ci.sh: something is still mounted below $scratch; not removing it" >&2
    else
        rm -rf --one-file-system "$scratch"
    fi
}
trap cleanup EXIT

echo "== rehearsal of .ci/run: branch $branch at $commit, from $repo"
cp -a --reflink=auto "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The registries are reached as from this machine: with the certificate
# authorities it adds to the system's (a proxy's own, say), which the root's
# own ca-certificates keeps when it rebuilds its bundle, and npm's settings
# that name the bundle.
if [ -d /usr/local/share/ca-certificates ]; then
    mkdir -p "$root/usr/local/share/ca-certificates" "$root/etc/ssl/certs"
    cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
    cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
fi
for npmrc in /etc/npmrc /usr/etc/npmrc; do
    if [ -f "$npmrc" ]; then
        mkdir -p "$root$(dirname "$npmrc")"
        cp "$npmrc" "$root$npmrc"
    fi
done
# The machines CI runs on come with a Node.js and npm of their own, newer than
# Debian 12's, installed before the project's packages. When this machine has
# such a Node.js (one that no apt source here offers), the root gets a copy in
# /usr/local, which comes first on its PATH.
machine_node() {
    local node version offered
    node="$(command -v node)" || return 1
    version="$(dpkg-query -W -f='${Version}' nodejs 2>/dev/null)" || { readlink -f "$node"; return 0; }
    offered="$(apt-cache madison nodejs 2>/dev/null || true)"
    if grep -q -F " $version " <<<"$offered"; then
        return 1
    fi
    readlink -f "$node"
}
if node="$(machine_node)"; then
    node_bin="$(dirname "$node")"
    mkdir -p "$root/usr/local/bin" "$root/usr/local/lib"
    cp "$node" "$root/usr/local/bin/node"
    if [ -d "$node_bin/../lib/node_modules" ]; then
        cp -a "$node_bin/../lib/node_modules" "$root/usr/local/lib/"
        # npm, npx and corepack are links into node_modules, relative to bin/.
        for tool in npm npx corepack; do
            [ ! -L "$node_bin/$tool" ] || cp -P "$node_bin/$tool" "$root/usr/local/bin/$tool"
        done
    fi
    # npm's global settings (the registry's certificate authorities, say) are
    # read from etc/npmrc below the prefix its Node.js lies in.
    node_prefix="$(dirname "$node_bin")"
    if [ -f "$node_prefix/etc/npmrc" ]; then
        mkdir -p "$root/usr/local/etc"
        cp "$node_prefix/etc/npmrc" "$root/usr/local/etc/npmrc"
    fi
    echo "== this machine's Node.js $("$node" --version) in the rehearsal's /usr/local"
fi
git clone --quiet --no-hardlinks --branch "$branch" --single-branch "$repo" "$root/ci/quenvale"

# Inside a new mount and PID namespace: the mounts, then .ci/run in the root.
inside='
set -eu
root="$1" cache="$2" time_limit="$3"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
if [ -n "$cache" ]; then
    mount --bind "$cache" "$root/var/cache/apt/archives"
fi
status=0
timeout --kill-after=60 "$time_limit" chroot "$root" /usr/bin/env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb CI=true \
    /bin/bash -c "cd /ci/quenvale && exec .ci/run" </dev/null || status=$?
exit "$status"
'
start="$(date +%s)"
status=0
unshare --mount --pid --fork --propagation private \
    bash -c "$inside" rehearse "$root" "$([ "$apt_cache" -eq 1 ] && echo "$cache")" "$time_limit" \
    2>&1 | tee "$log" || status="${PIPESTATUS[0]}"
seconds=$(($(date +%s) - start))
summary="rehearsal: branch $branch at ${commit:0:12}: .ci/run exit status $status in $((seconds / 60)) min $((seconds % 60)) s"
echo "$summary" | tee -a "$log"
echo "log: $log"
exit "$status"
