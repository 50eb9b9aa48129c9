#!/usr/bin/env bash
# Orvane in Ardour, headless (ardour7-lua on the dummy backend), as a user's
# session: a stereo track with a region of a WAV the test writes (a signal
# known to the sample), Orvane at +6 dB, an offline export measured against
# the signal; then the session reopened in a new process and its export still
# at +6 dB, and a ramp of the Gain in Play followed in the export. Orvane's
# own state also names a file (which it loads again when the session opens,
# keeping the saved Gain), a Target Peak Max and lines, and saves them again
# as they were. Each phase runs in a process of its own, under the debugger.
#   ardour.sh FORMAT BUNDLE      (FORMAT: VST3 or LV2)
#   ardour.sh ALONE              the same steps with no plug-in (the track's
#                                fader in its place), nothing measured: how
#                                often each phase of Ardour alone crashes
set -euo pipefail

format=$1
[ "$format" = ALONE ] || bundle=$(realpath "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ "$(uname -s)" = Linux ] || { echo "SKIP: Ardour's headless interpreter runs on Linux only"; exit 77; }
command -v ardour7-lua >/dev/null || { echo "FAIL: ardour7-lua is missing (scripts/setup.sh installs Ardour)"; exit 1; }

work=$(mktemp -d)
trap '[ -n "${OV_KEEP:-}" ] || rm -rf "$work"' EXIT
export HOME="$work/home" ORVANE_UPDATE_SERVER=
export OV_SESSION_DIR="$work/session" OV_OUT="$work/out" OV_FORMAT=$format
export OV_PRESET=6f0c2a52-5a0e-4c1e-9a1f-0d5e3c7b9a11
mkdir -p "$HOME/.config/ardour7/export" "$OV_OUT"

# An export preset of our own: the shipped 32-bit float WAV format, named by label.
cat > "$HOME/.config/ardour7/export/orvane-test.preset" <<PRESET
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$OV_PRESET" name="Orvane test: float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
PRESET

if [ "$format" = LV2 ]; then
    export LV2_PATH=$(dirname "$bundle")
elif [ "$format" = VST3 ]; then
    mkdir -p "$HOME/.vst3"
    cp -R "$bundle" "$HOME/.vst3/"
fi

# Ardour's interpreter itself, under a debugger (its launcher only sets these),
# so that a crash leaves its backtrace.
export LD_LIBRARY_PATH=/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7
export ARDOUR_DLL_PATH=/usr/lib/ardour7 VAMP_PATH=/usr/lib/ardour7/vamp
interpreter=/usr/lib/ardour7/luasession

# Where the session keeps Orvane's own state: for the VST3 plug-in the
# session file itself, for the LV2 plug-in a text file in the state folder the
# session names for it.
orvane_state() {
    local id dir
    [ "$format" = VST3 ] && { echo "$OV_SESSION_DIR/orvane-test.ardour"; return; }
    id=$(sed -n 's/.*<Processor id="\([0-9]*\)" name="Orvane".*type="lv2".*/\1/p' "$OV_SESSION_DIR/orvane-test.ardour" | head -n 1)
    dir=$(sed -n 's/.*<lv2 .*state-dir="\([^"]*\)".*/\1/p' "$OV_SESSION_DIR/orvane-test.ardour" | head -n 1)
    echo "$OV_SESSION_DIR/plugins/$id/$dir/state.ttl"
}

# Ardour 7.3 dies by itself now and then, around an export: in malloc or
# free, finding its heap corrupt as it tears the export down or saves the
# session after it. A phase that died by a signal before its done mark is run
# again from a copy of the session. Every crash is read, every thread's stack
# (ardour_crash.py): one with Orvane at work in it fails the test, done mark
# or not. The others are counted, the phases that export and those that do
# not apart, against a budget from Ardour alone (`ardour.sh ALONE`, 59 runs):
# in the phases that export, 46 crashes in 219 attempts (21%; 99% upper bound
# 28%; a run's three such phases crashed at most 5 times); in the others none
# in 236. With 12 allowed where an export runs, a correct build fails by
# chance with probability 4e-6 at that upper bound (more than 12 crashes
# before the third clean attempt: P[Binomial(15, 0.72) < 3]), and 0.2% even
# at 47% a crash (the upper bound for retries alone, which crashed 12 times
# in 42); with 2 in the other phases, 1.4e-4 (at their upper bound of 1.9%,
# four phases). A plug-in that crashes Ardour in every process fails either
# way: its phases that do not export alone crash three times.
declare -A budget=([export]=12 [other]=2) crashes=([export]=0 [other]=0)
[ "$format" = ALONE ] && budget=([export]=1000 [other]=1000)
runs=0
run_phase() {
    local phase=$1 kind=other attempt=0 died=0 log verdict crash
    case $phase in export|reopen) kind=export;; esac
    runs=$((runs + 1))
    [ -d "$OV_SESSION_DIR" ] && { rm -rf "$work/session-copy"; cp -a "$OV_SESSION_DIR" "$work/session-copy"; }
    while true; do
        attempt=$((attempt + 1)) log="$work/$runs-$phase-$attempt.log"
        OV_PHASE=$phase timeout 300 gdb -q -nx -batch -ex 'set debuginfod enabled off' -ex run -ex 'thread apply all bt' \
            --args "$interpreter" "$here/ardour_session.lua" >"$log" 2>&1 || true
        verdict=0; crash=$(python3 "$here/ardour_crash.py" "$log") || verdict=$?
        if [ $verdict = 1 ]; then
            echo "FAIL: $phase: Ardour crashed with Orvane in it (attempt $attempt): $crash"; exit 1
        elif [ $verdict = 3 ]; then
            died=$((died + 1)) crashes[$kind]=$((crashes[$kind] + 1))
            sed -n "1s/^/  ($phase, attempt $attempt: Ardour died by /; 1s/\$/)/; 2,5s/^/      /; 1,5p" <<<"$crash"
            if [ "${crashes[$kind]}" -gt "${budget[$kind]}" ]; then
                echo "FAIL: Ardour crashed ${crashes[$kind]} times in the phases that $([ $kind = export ] || echo 'do not ')export, more than the ${budget[$kind]} it may alone"
                exit 1
            fi
        elif [ $verdict != 0 ]; then
            echo "FAIL: $phase: the debugger's log is unreadable: $crash"; exit 1
        fi
        grep -q "^PHASE-DONE $phase" "$log" && break
        if [ $verdict = 0 ]; then echo "FAIL: $phase"; grep -v '^\[New Thread\|^\[Thread' "$log" | tail -30; exit 1; fi
        rm -rf "$OV_SESSION_DIR"
        [ -d "$work/session-copy" ] && cp -a "$work/session-copy" "$OV_SESSION_DIR"
    done
    echo "  $phase: $attempt attempt(s), $died crash(es)$([ $verdict = 3 ] && echo ', the last while closing, after finishing')"
}

# The export measured against the signal, or the test fails saying how it is
# wrong (alone, nothing is measured).
#   measure WHAT_IT_IS_NOT EXPORT.wav ARGUMENTS...     (see ardour_measure.py)
measure() {
    local what=$1; shift
    [ "$format" = ALONE ] && return
    python3 "$here/ardour_measure.py" "$@" || { echo "FAIL: $what"; exit 1; }
}

start=$(date +%s)
if [ "$format" != LV2 ]; then
    # Where Ardour looks for VST3 plug-ins: it notes the new bundle, then its
    # own scanner indexes it, as the Plugin Manager's scan does.
    run_phase discover
    [ "$format" = ALONE ] || /usr/lib/ardour7/ardour-vst3-scanner -q -f "$HOME/.vst3/$(basename "$bundle")" \
        || { echo "FAIL: Ardour's VST3 scanner refused the bundle"; exit 1; }
fi
run_phase create
python3 "$here/ardour_measure.py" write "$work/signal.wav"
python3 "$here/ardour_region.py" "$OV_SESSION_DIR/orvane-test.ardour" "$work/signal.wav"
if [ "$format" = LV2 ]; then
    # (The LV2 Gain is a property of the plug-in, not a port: its control is
    # named by the URID the session gave it.)
    OV_GAIN_PROPERTY=$(sed -n 's/.*<Controllable name="property-urn:orvane:orvane:gain" .*property="\([0-9]*\)".*/\1/p' \
                       "$OV_SESSION_DIR/orvane-test.ardour" | head -n 1)
    [ -n "$OV_GAIN_PROPERTY" ] || { echo "FAIL: the session holds no control for Orvane's Gain"; exit 1; }
    export OV_GAIN_PROPERTY
fi
run_phase gain

# Orvane's own state, as a user leaves it: a file loaded, another Target Peak
# Max, other lines. (Written into the plug-in's saved state.)
sox -n -r 48000 -c 2 -b 24 "$work/song.wav" synth 2 sine 440 vol 0.5
[ "$format" = ALONE ] || python3 "$here/ardour_state.py" set "$(orvane_state)" file="$work/song.wav" peakTarget=-3.5 line1=1 sel2=0
run_phase export
measure "the export is not the signal at +6 dB" "$OV_OUT/export.wav" 6

# Reopened in a new process: the Gain is where it was saved.
export OV_OUT="$work/out-reopened"
mkdir -p "$OV_OUT"
run_phase reopen
measure "the export after reopening is not at +6 dB" "$OV_OUT/export.wav" 6

# And what Orvane saved again after reopening is what it was given.
if [ "$format" != ALONE ]; then
    state=$(python3 "$here/ardour_state.py" get "$(orvane_state)")
    for want in 'gain="6.0"' "file=\"$work/song.wav\"" 'peakTarget="-3.5"' 'line1="1"' 'sel2="0"'; do
        grep -qF "$want" <<<"$state" || { echo "FAIL: Orvane's state after reopening lacks $want: $state"; exit 1; }
    done
fi

# A ramp of the Gain in Play, 0 dB at 0.5 s up to +6 dB at 1.5 s, followed
# in the export. (The Gain saved is +6 dB: Ardour puts the automation's 0 dB
# in place as the session opens, and the plug-in's glide down to it is over
# before the export, whose first sample is at 0 dB.)
export OV_OUT="$work/out-automated"
mkdir -p "$OV_OUT"
run_phase automate
run_phase export
# Ardour moves a VST3 parameter within its blocks; an LV2 property arrives as
# a message once per block (1024 frames, 21 ms, 0.13 dB of this ramp), which
# the plug-in then glides to over its 20 ms: the gain may trail the ramp by
# up to that much more.
tolerance=0.05
[ "$format" = LV2 ] && tolerance=0.3
measure "the export does not follow the Gain's ramp" "$OV_OUT/export.wav" ramp 0 6 0.5 1.5 "$tolerance"

crashed="Ardour crashed ${crashes[export]} times in the phases that export, ${crashes[other]} in the others"
[ "$format" = ALONE ] && { echo "ALONE: $crashed ($(( $(date +%s) - start )) s)"; exit 0; }
echo "PASS: $format in Ardour: a region at +6 dB to the sample on each channel, restored with its file after reopening, a Gain ramp followed ($crashed, of ${budget[export]} and ${budget[other]} allowed; $(( $(date +%s) - start )) s)"
