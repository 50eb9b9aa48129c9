#!/usr/bin/env bash
# The Standalone app in a real window, as a user meets it, at every window
# size in both palettes: with no file, then with a stereo file loaded through
# the "Load File" chooser and all three lines shown. Each screenshot's
# geometry is checked (window size, visualizer frame, background, wordmark)
# and kept in SHOTS. At 100 % the user's direct actions are tried too: drag
# the Gain box, hide and show a line, seek in the visualizer, switch palettes
# with a Shift-click on the wordmark, and play and stop with the space bar on
# a JACK server of its own with the dummy driver.
#   window_sizes.sh STANDALONE SHOTS
set -euo pipefail

app=${1:?usage: window_sizes.sh STANDALONE SHOTS}
shots=${2:?usage: window_sizes.sh STANDALONE SHOTS}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
probe() { python3 "$here/screen.py" "$@"; }
work=$(mktemp -d)
app_pid= xvfb_pid= jack_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$shots"

fail() { echo "FAIL: $*"; [ -f "$work/app.log" ] && tail -n 20 "$work/app.log"; exit 1; }

# A display of our own; nothing may reach past this machine for an update.
for _ in $(seq 50); do n=$((100 + RANDOM % 800)); [ -e "/tmp/.X$n-lock" ] || break; done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$n" ORVANE_UPDATE_SERVER=
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# A JACK server of our own, so that the app has an audio device to play on.
export JACK_DEFAULT_SERVER="orvane-test-$$"
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
jack_pid=$!
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || fail "no JACK server"

sox -n -r 48000 -c 2 -b 24 "$work/song.wav" synth 8 sine 220 sine 3000 remix 1 2 vol 0.5 tremolo 2 60

light_bg=dcd9d5 dark_bg=1a1a1a light_text=2b2b2b dark_text=9c9891
light_lufs=58895a dark_lufs=616a47 light_rms=5273b8 dark_rms=53637d light_peak=2b2b2b dark_peak=8c8a85

# Design units to pixels at the current width: truncated, as the window does.
T() { awk -v n="$1" -v w="$W" 'BEGIN { printf "%d", n * (w / 2183) }'; }

shoot() {   # NAME: a screenshot of the window, kept
    import -window "$window" "$shots/$1.png"
    shot="$shots/$1.png"
}

wait_for() {   # DESCRIPTION, then a command that succeeds on a fresh screenshot
    local what=$1; shift
    for _ in $(seq 150); do
        import -window "$window" "$work/now.png"
        shot="$work/now.png"
        "$@" && return 0
        sleep 0.2
    done
    fail "timed out waiting for $what"
}

at() { echo $((ox + $1)) $((oy + $2)); }                  # editor to window coordinates
is_colour() { probe "$shot" near $(at "$1" "$2") "$3" "${4:-6}"; }
count_in_plot() {
    probe "$shot" count $((ox + $(T 100) + 4)) $((oy + $(T 100) + 4)) $(($(T 2083) - $(T 100) - 8)) $(($(T 440) - 8)) "$1" "${2:-6}"
}
has_in_plot() { [ "$(count_in_plot "$1" "${2:-6}")" -gt "${3:-20}" ]; }
lacks_in_plot() { [ "$(count_in_plot "$1" "${2:-6}")" -le "${3:-20}" ]; }

check_geometry() {   # PALETTE (light or dark): the window as designed
    local bg=${1}_bg text=${1}_text
    read -r sw sh < <(probe "$shot" size)
    [ "$sw" -eq $((W + 2 * ox)) ] && [ "$sh" -eq $((H + oy + ox)) ] || fail "window $sw x $sh for an editor of $W x $H"
    is_colour 5 $((H / 2)) "${!bg}" || fail "background is not ${!bg}: $(probe "$shot" pixel $(at 5 $((H / 2))))"
    # The visualizer's frame: its colour at half alpha, on all four sides.
    local l=$(T 100) t=$(T 100) r=$(($(T 2083) - 1)) b=$(($(T 100) + $(T 440) - 1))
    for p in "$l $((t + 40))" "$r $((t + 40))" "$((l + 40)) $t" "$((l + 40)) $b"; do
        ! is_colour $p "${!bg}" 2 || fail "no visualizer frame at $p"
    done
    is_colour $((l - 3)) $((t + 40)) "${!bg}" || fail "something left of the visualizer"
    # The wordmark: ink inside its rectangle, right-aligned at 2138 units.
    local wx=$(($(T 2138) - $(T 300))) wy=$(T 28)
    [ "$(probe "$shot" count $((ox + wx)) $((oy + wy)) $(T 300) $(T 50) "${!text}" 110)" -gt 10 ] || fail "no wordmark"
    [ "$(probe "$shot" count $((ox + $(T 2138) + 2)) $((oy + wy)) $(T 40) $(T 50) "${!text}" 110)" -eq 0 ] \
        || fail "wordmark ink right of its edge"
}

shift_click_wordmark() {
    xdotool mousemove --window "$window" $(at $(($(T 2138) - $(T 40))) $(($(T 28) + $(T 25)))) \
        keydown shift click 1 keyup shift
}

load_through_chooser() {
    xdotool mousemove --window "$window" $(at $((W / 2)) $(($(T 100) + $(T 220)))) click 1
    local dialog=
    for _ in $(seq 100); do
        dialog=$(xdotool search --onlyvisible --name '^Load File$' 2>/dev/null | head -n 1) && [ -n "$dialog" ] && break
        sleep 0.1
    done
    [ -n "$dialog" ] || fail "no Load File chooser"
    read -r dw dh < <(xdotool getwindowgeometry "$dialog" | awk '/Geometry/ { split ($2, a, "x"); print a[1], a[2] }')
    # The file name field sits along the chooser's bottom, above its buttons.
    xdotool mousemove --window "$dialog" $((dw / 2)) $((dh - 64)) click 1
    xdotool type --delay 5 "$work/song.wav"
    xdotool key Return
    sleep 0.5
    xdotool search --onlyvisible --name '^Load File$' >/dev/null 2>&1 && xdotool key Return
    for _ in $(seq 100); do xdotool search --onlyvisible --name '^Load File$' >/dev/null 2>&1 || return 0; sleep 0.1; done
    fail "the chooser stayed open"
}

for zoom in 0.75 1 1.25 1.5; do
    home="$work/home-$zoom"
    settings="$home/Music/Audio Music Apps/Orvane"
    mkdir -p "$settings"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<OrvaneSettings darkMode="0" uiZoom="%s" line0="1" sel0="0" line1="1" sel1="0" line2="1" sel2="1"/>\n' \
        "$zoom" > "$settings/settings.xml"
    mkdir -p "$home/.config"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES><VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" audioDeviceRate="48000.0" audioDeviceBufferSize="1024"/></VALUE></PROPERTIES>\n' \
        > "$home/.config/Orvane.settings"
    case $zoom in 0.75) W=819 H=262 ;; 1) W=1092 H=350 ;; 1.25) W=1364 H=438 ;; 1.5) W=1637 H=525 ;; esac

    HOME="$home" "$app" >"$work/app.log" 2>&1 &
    app_pid=$!
    window=
    for _ in $(seq 150); do
        window=$(xdotool search --onlyvisible --name '^Orvane$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || fail "no window at $zoom"
    # The window may appear before it takes its size: wait until it holds
    # an editor of the expected size in the app's own frame (title bar
    # above, equal borders), painted.
    sized_and_painted() {
        read -r ww wh < <(xdotool getwindowgeometry "$window" | awk '/Geometry/ { split ($2, a, "x"); print a[1], a[2] }')
        ox=$(((ww - W) / 2)) oy=$((wh - H - (ww - W) / 2))
        [ "$ww" -ge "$W" ] && [ $((ww - W)) -le 40 ] && [ $(((ww - W) % 2)) -eq 0 ] && [ "$oy" -ge 0 ] && [ "$oy" -le 80 ] \
            && [ "$(probe "$shot" size)" = "$ww $wh" ] && is_colour 5 $((H / 2)) $light_bg
    }
    wait_for "the light window at $zoom" sized_and_painted
    shoot "$zoom-light-empty"; check_geometry light
    shift_click_wordmark
    wait_for "the dark palette at $zoom" is_colour 5 $((H / 2)) $dark_bg
    shoot "$zoom-dark-empty"; check_geometry dark

    load_through_chooser
    wait_for "the lines at $zoom" has_in_plot $dark_rms 10
    shoot "$zoom-dark-file"; check_geometry dark
    has_in_plot $dark_lufs 10 && has_in_plot $dark_peak 10 || fail "not all three lines at $zoom (dark)"
    shift_click_wordmark
    wait_for "the light palette again at $zoom" is_colour 5 $((H / 2)) $light_bg
    shoot "$zoom-light-file"; check_geometry light
    has_in_plot $light_lufs 10 && has_in_plot $light_rms 10 || fail "not all three lines at $zoom (light)"

    if [ "$zoom" = 1 ]; then
        # Drag the Gain box up 44 pixels (11 steps of 0.1 dB): its value,
        # the third of the four under the readouts, is redrawn.
        band="$ox $((oy + $(T 640) - $(T 14))) $W $(T 28)"
        read -r _ _ gx _ < <(probe "$shot" runs $band $light_text 60)
        gy=$((oy + $(T 640)))
        probe "$shot" count $((gx - 40)) $((gy - 10)) 80 20 $light_text 60 > "$work/gain-before"
        xdotool mousemove --window "$window" "$gx" "$gy" mousedown 1
        for step in $(seq 1 44); do xdotool mousemove --window "$window" "$gx" $((gy - step)); done
        xdotool mouseup 1
        gain_changed() { [ "$(probe "$shot" count $((gx - 40)) $((gy - 10)) 80 20 $light_text 60)" != "$(cat "$work/gain-before")" ]; }
        wait_for "Gain to change" gain_changed
        shoot "1-gain-dragged"

        # Hide the LUFS line with its box, then show it again.
        read -r lx ly < <(probe "$shot" centre $ox $((oy + $(T 560))) $W $(T 80) $light_lufs)
        xdotool mousemove --window "$window" "$lx" "$ly" click 1
        wait_for "the LUFS line to hide" lacks_in_plot $light_lufs 10
        shoot "1-lufs-hidden"
        xdotool mousemove --window "$window" "$lx" "$ly" click 1
        wait_for "the LUFS line to show" has_in_plot $light_lufs 10

        # Seek: a click at three quarters of the visualizer moves the cursor there.
        cx=$((ox + $(T 100) + ($(T 2083) - $(T 100)) * 3 / 4))
        xdotool mousemove --window "$window" "$cx" $((oy + $(T 100) + $(T 300))) click 1
        # (The pointer's own hover line covers the cursor's middle column.)
        cursor_there() { probe "$shot" near $((cx + 1)) $((oy + $(T 100) + $(T 30))) b95d26 30; }
        wait_for "the cursor to move" cursor_there
        shoot "1-seeked"

        # Space plays from the cursor: the cursor runs on; space again stops
        # and, with Play from Start, the cursor is back where playing began.
        cursor_row="$ox $((oy + $(T 100) + $(T 30))) $W 1"
        xdotool mousemove --window "$window" $(at $((W / 2)) 10) key space
        cursor_ran_on() { read -r x _ < <(probe "$shot" runs $cursor_row b95d26 30) && [ "$x" -gt $((cx + 4)) ]; }
        wait_for "the cursor to run while playing" cursor_ran_on
        shoot "1-playing"
        xdotool key space
        wait_for "the cursor back at its start after stopping" cursor_there
    fi

    # Close through the window's own close button; it must quit cleanly.
    xdotool mousemove --window "$window" $((ww - 15)) 12 click 1
    for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && fail "the app did not quit at $zoom"
    wait "$app_pid" || fail "the app exited with an error at $zoom"
    app_pid=
done
echo "PASS: screenshots in $shots"
