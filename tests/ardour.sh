#!/usr/bin/env bash
# Orvane in Ardour, headless (ardour7-lua on the dummy backend), as a user's
# session: a stereo track with a region of a WAV the test writes (a signal
# known to the sample), Orvane at +6 dB, an offline export measured against
# the signal; then the session reopened in a new process and its export still
# at +6 dB, and a ramp of the Gain in Play followed in the export. Orvane's
# own state also names a file (which it loads again when the session opens,
# keeping the saved Gain), a Target Peak Max and lines, and saves them again
# as they were. Each phase runs in a process of its own. Ardour 7.3 itself
# dies now and then while tearing an export down: a phase that died by a
# signal before it finished is retried from a copy of the session (each retry
# is logged), but a crash with Orvane in its backtrace fails the test.
#   ardour.sh FORMAT BUNDLE      (FORMAT: VST3 or LV2)
set -euo pipefail

format=$1 bundle=$(realpath "$2")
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
else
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

retries=0
run_phase() {
    local phase=$1 log="$work/$1.log" attempt
    [ -d "$OV_SESSION_DIR" ] && { rm -rf "$work/session-copy"; cp -a "$OV_SESSION_DIR" "$work/session-copy"; }
    for attempt in 1 2 3 4 5 6; do
        OV_PHASE=$phase timeout 300 gdb -q -batch -ex run -ex bt --args "$interpreter" "$here/ardour_session.lua" >"$log" 2>&1 || true
        if grep -q "^PHASE-DONE $phase" "$log"; then
            grep -q 'received signal' "$log" && echo "  ($phase: Ardour died by a signal after finishing, while closing)"
            return 0
        fi
        if grep -q 'received signal' "$log"; then
            if sed -n '/received signal/,$p' "$log" | grep -q 'Orvane\.so\|OrvaneAudioProcessor\|Ov[A-Z][A-Za-z]*::'; then
                echo "FAIL: $phase crashed inside Orvane"; sed -n '/received signal/,$p' "$log" | head -40; exit 1
            fi
            retries=$((retries + 1))
            echo "  ($phase: Ardour died by a signal, attempt $attempt; retrying from a copy of the session)"
            sed -n '/received signal/,/^#6 /p' "$log" | head -8
            if [ -d "$work/session-copy" ]; then rm -rf "$OV_SESSION_DIR"; cp -a "$work/session-copy" "$OV_SESSION_DIR"; else rm -rf "$OV_SESSION_DIR"; fi
            continue
        fi
        echo "FAIL: $phase"; grep -v '^\[New Thread\|^\[Thread' "$log" | tail -30; exit 1
    done
    echo "FAIL: $phase: Ardour died in every attempt"; exit 1
}

start=$(date +%s)
if [ "$format" = VST3 ]; then
    # Where Ardour looks for VST3 plug-ins: it notes the new bundle, then its
    # own scanner indexes it, as the Plugin Manager's scan does.
    run_phase discover
    /usr/lib/ardour7/ardour-vst3-scanner -q -f "$HOME/.vst3/$(basename "$bundle")" \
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
python3 "$here/ardour_state.py" set "$(orvane_state)" file="$work/song.wav" peakTarget=-3.5 line1=1 sel2=0
run_phase export
python3 "$here/ardour_measure.py" "$OV_OUT/export.wav" 6 || { echo "FAIL: the export is not the signal at +6 dB"; exit 1; }

# Reopened in a new process: the Gain is where it was saved.
export OV_OUT="$work/out-reopened"
mkdir -p "$OV_OUT"
run_phase reopen
python3 "$here/ardour_measure.py" "$OV_OUT/export.wav" 6 || { echo "FAIL: the export after reopening is not at +6 dB"; exit 1; }

# And what Orvane saved again after reopening is what it was given.
state=$(python3 "$here/ardour_state.py" get "$(orvane_state)")
for want in 'gain="6.0"' "file=\"$work/song.wav\"" 'peakTarget="-3.5"' 'line1="1"' 'sel2="0"'; do
    grep -qF "$want" <<<"$state" || { echo "FAIL: Orvane's state after reopening lacks $want: $state"; exit 1; }
done

# A ramp of the Gain in Play, 0 dB at 0.5 s up to +6 dB at 1.5 s, followed
# in the export.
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
python3 "$here/ardour_measure.py" "$OV_OUT/export.wav" ramp 0 6 0.5 1.5 "$tolerance" \
    || { echo "FAIL: the export does not follow the Gain's ramp"; exit 1; }

echo "PASS: $format in Ardour: a region at +6 dB to the sample, restored with its file after reopening, a Gain ramp followed ($retries Ardour crash-retries, $(( $(date +%s) - start )) s)"
