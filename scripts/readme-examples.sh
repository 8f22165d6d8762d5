#!/usr/bin/env bash
# CI job: the README's quick start, then the renderer examples of the README
# and of docs/renderer.md, run as written and in order, so that the documents
# cannot drift from the program. An example is a ```sh block right after a
# line "<!-- readme-example -->", which Markdown viewers do not show. The
# examples run in a scratch folder, with the build's quenvale-render first on
# the PATH, on short generated files under the names they use; a command that
# fails fails the job.
#
#   scripts/readme-examples.sh [BUILD_DIR]
#
# With BUILD_DIR, a build folder that holds a built quenvale-render, the quick
# start is left out and that build's renderer runs the examples. Needs sox,
# which makes the inputs (and which the examples pipe from).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
documents=(README.md docs/renderer.md)
marker='<!-- readme-example -->'

scratch="$(mktemp -d "${TMPDIR:-/tmp}/quenvale-readme.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

if [ $# -gt 1 ]; then
    echo "usage: readme-examples.sh [BUILD_DIR]" >&2
    exit 2
elif [ $# -eq 1 ]; then
    build="$(cd "$1" && pwd)"
else
    echo "== the quick start: scripts/demo.sh"
    (cd "$scratch" && bash "$root/scripts/demo.sh")
    [ -s "$scratch/quenvale-demo.wav" ] || {
        echo "FAILED: the quick start wrote no quenvale-demo.wav" >&2
        exit 1
    }
    rm "$scratch/quenvale-demo.wav"
    build="$root/build"
fi
[ -x "$build/tools/render/quenvale-render" ] || {
    echo "readme-examples.sh: no quenvale-render in $build/tools/render" >&2
    exit 1
}
export PATH="$build/tools/render:$PATH"

# The example blocks of one document, each as one script into the folder
# given, numbered in the order of the document; fails on a marker that no
# ```sh block follows.
extract_examples() { # document, folder, first number
    awk -v marker="$marker" -v folder="$2" -v number="$3" -v document="$1" '
        $0 == marker { expecting = 1; next }
        expecting && $0 != "```sh" {
            printf "%s:%d: %s is not followed by a ```sh block\n", document, NR, marker > "/dev/stderr"
            failed = 1; exit 1
        }
        expecting { expecting = 0; inside = 1; file = sprintf("%s/%03d.sh", folder, number++)
                    printf "# %s, line %d\n", document, NR + 1 > file; next }
        inside && $0 == "```" { inside = 0; close(file); next }
        inside { print > file }
        END { if (!failed && (expecting || inside)) {
                  printf "%s: the last example block is not closed\n", document > "/dev/stderr"; exit 1 } }
    ' "$root/$1"
}

# The inputs the examples name: a second or two of plucked notes, a drum-like
# noise hit, a clap, in the containers and sample formats the names promise,
# each normalised to -3 dBFS.
make_input() { # sox's output options, file, synth effects...
    sox -V1 -n "$@" norm -3
}
make_inputs() {
    make_input -r 48000 -b 16 -c 1 vocals.wav synth 1.5 pluck A3 pluck E4 fade 0 1.5 0.5
    make_input -r 48000 -e float -b 32 -c 2 drums.wav synth 0.4 brownnoise fade 0 0.4 0.35
    make_input -r 44100 -b 24 -c 2 loop.aiff synth 2 pluck C3 pluck G3
    make_input -r 44100 -b 16 -c 2 hit.wav synth 0.2 whitenoise fade 0 0.2 0.19
    make_input -r 44100 -b 16 -c 1 guitar.flac synth 2 pluck E2 pluck B2
    make_input -r 44100 -b 16 -c 2 take.aiff synth 1 pluck D3
    make_input -r 48000 -b 24 -c 2 pad.wav synth 2 sine 220 sine 330 fade 0.5 2 0.5
    make_input -r 48000 -b 16 -c 2 in.wav synth 1 pluck F3
    make_input -r 48000 -b 16 -c 1 clap.wav synth 0.05 whitenoise fade 0 0.05 0.04
    mkdir samples
    make_input -r 44100 -b 16 -c 1 samples/kick.wav synth 0.3 sine 60 fade 0 0.3 0.28
    make_input -r 44100 -b 16 -c 1 samples/snare.wav synth 0.2 whitenoise fade 0 0.2 0.18
    make_input -r 44100 -b 16 -c 2 samples/hat.wav synth 0.1 pinknoise fade 0 0.1 0.09
}

examples="$scratch/examples"
work="$scratch/work"
mkdir "$examples" "$work"
for document in "${documents[@]}"; do
    extract_examples "$document" "$examples" "$(find "$examples" -name '*.sh' | wc -l)"
done
mapfile -t scripts < <(find "$examples" -name '*.sh' | LC_ALL=C sort)
if [ ${#scripts[@]} -eq 0 ]; then
    echo "FAILED: no example marked $marker in ${documents[*]}" >&2
    exit 1
fi

cd "$work"
make_inputs
for script in "${scripts[@]}"; do
    echo "== $(head -n 1 "$script" | sed 's/^# //')"
    if ! PS4='$ ' bash -euxo pipefail "$script" </dev/null; then
        echo "FAILED: the example at $(head -n 1 "$script" | sed 's/^# //') fails as written" >&2
        exit 1
    fi
done
echo "all ${#scripts[@]} example blocks of ${documents[*]} ran as written"
