#!/usr/bin/env bash
# Runs Quenvale inside a real DAW: Debian's Ardour 7, headless, with its Dummy
# audio backend (no display, no sound card, no JACK).
#
#   ardour_host_test.sh FORMAT PLUGIN RENDER CHECKER PRODUCT
#
# FORMAT is vst2, vst3 or lv2, PLUGIN the built Quenvale.so, Quenvale.vst3
# bundle or Quenvale.lv2 bundle, RENDER the built quenvale-render, CHECKER
# the built ardour_bounce_check, PRODUCT the product's description as the
# build writes it for scripts (parameter names per format, options, version,
# LV2 URI). The test
#  1. scans the plug-in with Ardour's own scanner of the format and checks
#     the record Ardour keeps of it (Ardour has no scanner for LV2: it finds
#     the bundle through LV2_PATH when the plug-in is inserted);
#  2. builds a session with a stereo track holding a test file, inserts
#     Quenvale, sets its six parameters by name, saves the session, and saves
#     it again with the plug-in deactivated as a second snapshot; bounces
#     the track of both snapshots to 32-bit float WAV files;
#  3. checks the bounces: the bypassed one equals the input, the wet one is
#     reverberated and matches quenvale-render on the same file;
#  4. reloads the saved session, with Ardour's own copies of the parameter
#     values removed, and checks the parameters came back through the
#     plug-in's state.
# Exits 77 (reported as skipped) when Ardour is not installed.
set -euo pipefail

if [ $# -ne 5 ] || { [ "$1" != vst2 ] && [ "$1" != vst3 ] && [ "$1" != lv2 ]; }; then
    echo "usage: $0 vst2|vst3|lv2 PLUGIN RENDER CHECKER PRODUCT" >&2
    exit 2
fi
format="$1"
plugin="$2"
render="$3"
checker="$4"
# product_version, lv2_uri, parameter_names, parameter_vst2_names,
# parameter_options
# shellcheck source=/dev/null
source "$5"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

skip_return_code=77
rate=44100
# Settings other than the defaults under which Ardour's bounce and a direct
# render line up sample for sample. Ardour runs the plug-in on silence for a
# varying number of 1024-frame cycles before the bounce starts, so both clocks
# must come back to the same phase after every such cycle: Derez 0.15 gives a
# tick every 4 frames at 44.1 kHz (256 ticks per cycle), Filter 0.15 a hold
# every 4 Derez ticks.
# Regen, Derez, Filter, EarlyRF, Position, Dry/Wet; set by the names the
# format shows.
values=(0.7 0.15 0.15 0.8 0.3 0.6)
if [ "$format" = vst2 ]; then
    names=("${parameter_vst2_names[@]}")
else
    names=("${parameter_names[@]}")
fi
settings=()
render_options=()
for index in "${!values[@]}"; do
    settings+=("${names[$index]}=${values[$index]}")
    render_options+=("${parameter_options[$index]}" "${values[$index]}")
done
# Ardour drives only the single-precision path, and the dither seeds the
# plug-in draws in Ardour's process, like the number of silent cycles before
# the bounce, differ from a direct render. What remains are last-bit
# differences of the dither and of the denormal guard's noise carried through
# the reverb: about 1e-7, one or two units in the last place of a float near
# 0.5. The tolerance leaves room for louder passages, whose last place is
# larger; a clock out of phase or a parameter that did not arrive gives
# differences of thousandths and more.
tolerance=1e-6
ardour_timeout=60

lua_host="$(command -v ardour7-lua || true)"
scanner_name=ardour-vst-scanner
[ "$format" != vst3 ] || scanner_name=ardour-vst3-scanner
scanner="$(grep -m 1 "/$scanner_name\$" <<<"$(dpkg-query -L ardour 2>/dev/null)" || true)"
if [ -z "$lua_host" ] || [ -z "$scanner" ] || [ ! -x "$scanner" ]; then
    echo "SKIPPED: Ardour 7 is not installed (Debian package ardour; scripts/install-deps.sh installs it)"
    exit "$skip_return_code"
fi
for tool in sox soxi; do
    command -v "$tool" >/dev/null ||
        fail "$tool is missing (Debian package sox; scripts/install-deps.sh installs it)"
done
for file in "$plugin" "$render" "$checker"; do
    [ -e "$file" ] || fail "$file does not exist"
done

# Everything Ardour writes goes below one temporary folder, removed on success
# and kept for inspection on failure.
work="$(mktemp -d "${TMPDIR:-/tmp}/quenvale-ardour.XXXXXX")"
finish() {
    local status=$?
    if [ "$status" -eq 0 ]; then
        rm -rf "$work"
    else
        echo "the Ardour test's files are kept in $work" >&2
    fi
}
trap finish EXIT
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_RUNTIME_DIR="$HOME/runtime"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Runs one Ardour program, bounded in time, with its output kept in a log that
# is shown whole when the program fails.
run_ardour() {
    local log="$1"
    shift
    local step
    step="$(basename "$log" .log)"
    local status=0
    timeout --kill-after=10 "$ardour_timeout" "$@" </dev/null >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$log" >&2
        if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
            fail "Ardour did not finish the step $step within $ardour_timeout s"
        fi
        fail "Ardour failed in the step $step (exit status $status)"
    fi
}

# Shows the lines a script printed on purpose, without Ardour's own chatter.
show_report() {
    grep -v -E '^(\[WARNING\]|\[Info\]|Butler |lua/)' "$1" || true
}

# The lines name="value" of the one record element ELEMENT in FILE.
record_attributes() {
    [ "$(grep -c "<$1 " "$2")" -eq 1 ] || fail "the record does not hold exactly one plug-in"
    grep -o "<$1 [^>]*>" "$2" | grep -o "[a-z_]*=\"[^\"]*\"" || true
}

# The scanner exits 0 even when it fails; what counts is the cache it wrote.
scan_record() { # record suffix, the path the record names
    local record
    record="$(grep -l -F "=\"$2\"" "$XDG_CACHE_HOME"/ardour7/vst/*."$1" 2>/dev/null |
        head -n 1 || true)"
    if [ -z "$record" ]; then
        cat "$work/scan.log" >&2
        fail "Ardour's scanner wrote no cache record for $2"
    fi
    echo "Ardour's scan record ($record):" >&2
    cat "$record" >&2
    echo "$record"
}

require_attributes() { # attributes, expected...
    local attributes="$1"
    shift
    for expected in "$@"; do
        grep -q -x -F "$expected" <<<"$attributes" || fail "Ardour's record of Quenvale lacks $expected"
    done
}

# Ardour lists a plug-in only when its module is older than the scanner's
# record of it, in whole seconds; a module built or copied in the second of
# the scan would be missing from the session. The copy in the folder Ardour
# searches is dated back.
copy_dated_back() { # plug-in, folder
    mkdir -p "$2"
    cp -R "$1" "$2/"
    find "$2" -exec touch -h -d "1 minute ago" {} +
}

if [ "$format" = vst2 ]; then
    # Ardour finds VST2 plug-ins through LXVST_PATH, by file name.
    export LXVST_PATH="$work/vst"
    copy_dated_back "$plugin" "$LXVST_PATH"
    copied_plugin="$LXVST_PATH/$(basename "$plugin")"
    echo "== 1. Ardour's VST2 scanner"
    run_ardour "$work/scan.log" env LD_LIBRARY_PATH="$(dirname "$scanner")" \
        "$scanner" -f -v "$copied_plugin"
    record="$(scan_record v2i "$copied_plugin")"
    # 'quen' read as a big-endian 32-bit number.
    attributes="$(record_attributes VST2Info "$record")"
    require_attributes "$attributes" 'id="1903519086"' \
        'name="Quenvale"' 'creator="morvantic"' 'category="Effect"' 'n_inputs="2"' \
        'n_outputs="2"' 'n_midi_inputs="0"' 'is_instrument="0"' 'can_process_replace="1"' \
        'has_editor="0"'
    echo "record checked: Quenvale by morvantic, id 'quen', effect, 2 in, 2 out, no editor"
    plugin_type=LXVST
    plugin_id=Quenvale
elif [ "$format" = vst3 ]; then
    # Ardour finds VST3 bundles through VST3_PATH.
    export VST3_PATH="$work/vst3"
    copy_dated_back "$plugin" "$VST3_PATH"
    echo "== 1. Ardour's VST3 scanner"
    run_ardour "$work/scan.log" env LD_LIBRARY_PATH="$(dirname "$scanner")" \
        "$scanner" -f -v "$VST3_PATH/Quenvale.vst3"
    record="$(scan_record v3i "$VST3_PATH/Quenvale.vst3")"
    # The class ID, chosen once, as hosts write it.
    plugin_id=B41D442E16B293E1B1D90BB7EAA6C88A
    attributes="$(record_attributes VST3Info "$record")"
    require_attributes "$attributes" "uid=\"$plugin_id\"" \
        'name="Quenvale"' 'vendor="morvantic"' 'category="Fx|Reverb"' \
        "version=\"$product_version\"" 'n_inputs="2"' 'n_outputs="2"' 'n_aux_inputs="0"' \
        'n_midi_inputs="0"' 'n_midi_outputs="0"'
    echo "record checked: Quenvale by morvantic, Fx|Reverb, version $product_version, 2 in, 2 out"
    plugin_type=VST3
else
    # Ardour finds LV2 bundles through LV2_PATH, when it starts.
    export LV2_PATH="$work/lv2"
    copy_dated_back "$plugin" "$LV2_PATH"
    echo "== 1. no scanner for LV2: Ardour finds the bundle in LV2_PATH"
    plugin_type=LV2
    plugin_id="$lv2_uri"
fi

echo "== 2. a headless session with Quenvale on a stereo track"
input="$work/input.wav"
# A short noise burst, silence for the reverberation to show in, then two
# plucked strings (one per channel) and their decay; repeatable noise (-R).
sox -R -n -r "$rate" -c 2 -b 32 -e floating-point "$work/burst.wav" \
    synth 0.05 whitenoise vol 0.5 pad 0 0.95
sox -R -n -r "$rate" -c 2 -b 32 -e floating-point "$work/music.wav" \
    synth 1.0 pluck 220 pluck 329.63 vol 0.5 pad 0 1.5
sox "$work/burst.wav" "$work/music.wav" "$input"
frames="$(soxi -s "$input")"

session_name=quenvale
session="$work/$session_name"
run_ardour "$work/new_session.log" "$lua_host" "$here/new_session.lua" \
    "$session" "$session_name" input-L.wav input-R.wav "$frames" "$rate"
show_report "$work/new_session.log"
# Ardour names the folder of the session's audio files after the session folder.
audio_folder="$session/interchange/$session_name/audiofiles"
mkdir -p "$audio_folder"
sox "$input" "$audio_folder/input-L.wav" remix 1
sox "$input" "$audio_folder/input-R.wav" remix 2

bypassed_snapshot=bypassed
run_ardour "$work/insert_plugin.log" "$lua_host" "$here/insert_plugin.lua" \
    "$session" "$session_name" "$bypassed_snapshot" "$plugin_type" "$plugin_id" "${settings[@]}"
show_report "$work/insert_plugin.log"

# Ardour renders each snapshot's track by bouncing it: the track's chain up to
# its main outputs, over the session range, into one 32-bit float WAV source
# per channel (the session's native format), in the interpreter's own thread.
# Ardour 7.3's exporter is not used: now and then it corrupts its own heap as
# it finishes (an abort, a hang as it starts, samples of freed memory in the
# file), also in a session without any plug-in.
bounce_snapshot() { # snapshot, take name; sets take_files
    run_ardour "$work/bounce_$1.log" "$lua_host" "$here/bounce_track.lua" "$session" "$1" "$2"
    show_report "$work/bounce_$1.log"
    take_files=()
    local line
    while read -r line; do
        take_files+=("${line#source * }")
    done < <(grep '^source [0-9]* ' "$work/bounce_$1.log" || true)
    [ "${#take_files[@]}" -eq 2 ] || fail "Ardour's bounce of the snapshot $1 named ${#take_files[@]} files, not 2"
    for file in "${take_files[@]}"; do
        [ -f "$file" ] || fail "Ardour's bounce of the snapshot $1 wrote no $file"
    done
}
bounce_snapshot "$session_name" wet
wet_files=("${take_files[@]}")
bounce_snapshot "$bypassed_snapshot" bypass
bypass_files=("${take_files[@]}")

echo "== 3. the bounces against the input and quenvale-render"
reference="$work/reference.wav"
"$render" "$input" "$reference" "${render_options[@]}" --precision 32 --tail 0 --quiet ||
    fail "quenvale-render could not render the input"
"$checker" "$input" "$reference" "$tolerance" "${wet_files[@]}" "${bypass_files[@]}" ||
    fail "the bounces are wrong"

echo "== 4. the saved session reloaded"
run_ardour "$work/reload.log" "$lua_host" "$here/reload_check.lua" \
    "$session" "$session_name" "$plugin_type" Quenvale "${settings[@]}"
show_report "$work/reload.log"

echo "PASSED: Ardour scans, runs, bounces, saves and restores Quenvale ($format)"
