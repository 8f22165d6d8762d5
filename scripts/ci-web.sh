#!/usr/bin/env bash
# CI job for the web package: builds the engine's WebAssembly modules and
# the package (build-web/, -DQUENVALE_BUILD_WEB=ON), packs it with `npm
# pack` (not published), and tests what the tarball holds: in node (the
# modules and the worklet processor against the native portable kernel),
# and in the system's headless Chromium and Firefox ESR (offline renders of
# the session table with both modules, a real-time context, the demo page
# driven like a user), with the drivers (and TypeScript, which checks the
# declarations) from web/tests/browser's lock file.
# No browser is downloaded.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-web"
started=$SECONDS

source "$root/scripts/ci-checks.sh"

# The browser drivers in web/tests/browser's lock file need Node.js 20 or newer;
# Debian 12's own is 18.
node_major="$(node --version 2>/dev/null | sed -n 's/^v\([0-9]*\)\..*/\1/p')"
if [ -z "$node_major" ] || [ "$node_major" -lt 20 ]; then
    echo "web: the web tests need Node.js 20 or newer; this machine has $(node --version 2>/dev/null || echo none)" >&2
    exit 1
fi
# npm, when the Node.js installed is Debian's, which ships it apart.
if ! command -v npm >/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends npm
fi
bash "$root/scripts/build.sh" "$build" -DQUENVALE_BUILD_WEB=ON -DQUENVALE_BUILD_BENCHMARKS=OFF
(cd "$root/web/tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
echo "web: built in $((SECONDS - started)) s"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The page's folder as a static server would serve it: the demo beside the
# package unpacked from its tarball.
served="$work/site"
mkdir -p "$served"
cp -r "$build/web/demo" "$served/demo"

packs_with_every_file() {
    local tarball
    tarball="$(cd "$build/web/package" && npm pack --silent --pack-destination "$work")" || return 1
    tar -xzf "$work/$tarball" -C "$served" || return 1
    echo "  $tarball: $(stat -c %s "$work/$tarball") bytes"
    # Everything the build put in the package folder is in the tarball.
    diff <(cd "$build/web/package" && find . -type f | sort) \
        <(cd "$served/package" && find . -type f | sort) | sed 's/^/  /'
    [ "${PIPESTATUS[0]}" -eq 0 ]
}

# The JavaScript parses as the modules it is, in node.
package_sources_parse() {
    local file status=0
    for file in "$served"/package/*.js "$root"/web/demo/*.js "$root"/web/tests/browser/*.js; do
        node --check "$file" 2>&1 | sed 's/^/  /' || status=1
    done
    return "$status"
}

# The declarations as a TypeScript user's compiler reads them.
declarations_type_check() {
    cat >"$work/tsconfig.json" <<JSON
{
  "extends": "$root/web/tests/types/tsconfig.json",
  "compilerOptions": { "paths": { "quenvale-worklet": ["$served/package/index.d.ts"] } },
  "files": ["$root/web/tests/types/usage.ts"]
}
JSON
    "$root/web/tests/browser/node_modules/.bin/tsc" -p "$work/tsconfig.json" 2>&1 | sed 's/^/  /'
    [ "${PIPESTATUS[0]}" -eq 0 ]
}

node_tests_pass() {
    QUENVALE_WEB_PACKAGE="$served/package" QUENVALE_WEB_SESSIONS="$build/web/tests/sessions" \
        node --test "$root/web/tests/node/module.test.mjs" >"$work/node.log" 2>&1 || {
        sed 's/^/  /' "$work/node.log"
        return 1
    }
    grep -E '^# (pass|fail)' "$work/node.log" | sed 's/^/  /'
}

browser_tests_pass() {
    QUENVALE_WEB_ROOT="$served" QUENVALE_WEB_SESSIONS="$build/web/tests/sessions" \
        QUENVALE_RENDER="$build/tools/render/quenvale-render" \
        node "$root/web/tests/browser/run.mjs" 2>&1 | sed 's/^/  /'
    [ "${PIPESTATUS[0]}" -eq 0 ]
}

check "npm pack packs every file of the package" packs_with_every_file
check "the package's and the demo's scripts parse" package_sources_parse
check "the TypeScript declarations check against a user's code" declarations_type_check
check "the module and the worklet processor in node match the native kernel" node_tests_pass
check "Chromium and Firefox render bit for bit; the demo works like a user expects" \
    browser_tests_pass

echo "web: $((SECONDS - started)) s"
checks_passed web
