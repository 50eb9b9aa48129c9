#!/usr/bin/env bash
# The Standalone app in a real window, as a user meets it, at every window
# size in both palettes: with no file, then with a stereo file loaded through
# the "Load File" chooser and all three lines shown. Each screenshot's
# geometry is checked (window size, visualizer frame, background, wordmark)
# and kept in SHOTS. At 100 % the user's direct actions are tried too: drag
# the Gain box, hide and show a line, seek in the visualizer, switch palettes
# with a Shift-click on the wordmark, and play and stop with the space bar on
# a JACK server of its own with the dummy driver.
# Then the menus and the help line: the main menu below the wordmark, a help
# text after the pointer rests, Dark Mode from the menu, a line menu, and an
# export through the menu and its chooser, checked with orvane-cli.
#   window_sizes.sh STANDALONE SHOTS ORVANE_CLI
set -euo pipefail

app=${1:?usage: window_sizes.sh STANDALONE SHOTS ORVANE_CLI}
shots=${2:?usage: window_sizes.sh STANDALONE SHOTS ORVANE_CLI}
cli=${3:?usage: window_sizes.sh STANDALONE SHOTS ORVANE_CLI}
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"
mkdir -p "$shots"
fail() { echo "FAIL: $*"; [ -f "$work/app.log" ] && tail -n 20 "$work/app.log"; exit 1; }

# Nothing may reach past this machine for an update.
export ORVANE_UPDATE_SERVER=
start_display
start_jack orvane-test

# An AIFF-C: the chooser offers it, and the app reads it as it reads a WAV.
sox -n -r 48000 -c 2 -b 24 "$work/song.aifc" synth 8 sine 220 sine 3000 remix 1 2 vol 0.5 tremolo 2 60

light_bg=dcd9d5 dark_bg=1a1a1a light_text=2b2b2b dark_text=9c9891
light_lufs=58895a dark_lufs=616a47 light_rms=5273b8 dark_rms=53637d light_peak=2b2b2b dark_peak=8c8a85


shoot() {   # NAME: a screenshot of the window, kept
    import -window "$window" "$shots/$1.png"
    shot="$shots/$1.png"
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
    fill_chooser "Load File" "$work/song.aifc"
    for _ in $(seq 100); do find_window "Load File" 1 >/dev/null || return 0; sleep 0.1; done
    fail "the chooser stayed open"
}

for zoom in 0.75 1 1.25 1.5; do
    home="$work/home-$zoom"
    settings="$home/Music/Audio Music Apps/Orvane"
    mkdir -p "$settings"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<OrvaneSettings darkMode="0" uiZoom="%s" line0="1" sel0="0" line1="1" sel1="0" line2="1" sel2="1"/>\n' \
        "$zoom" > "$settings/settings.xml"
    jack_settings "$home"
    case $zoom in 0.75) W=819 H=262 ;; 1) W=1092 H=350 ;; 1.25) W=1364 H=438 ;; 1.5) W=1637 H=525 ;; esac

    HOME="$home" launch_app
    grab=$window click_window=$window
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
        click_until "the LUFS line to hide" "$lx" "$ly" lacks_in_plot $light_lufs 10
        shoot "1-lufs-hidden"
        click_until "the LUFS line to show" "$lx" "$ly" has_in_plot $light_lufs 10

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

        # The main menu below the wordmark; its first item highlighted under
        # the pointer is 25 pixels high and the menu at least 210 wide.
        menu_top=$(($(T 28) + $(T 50)))
        xdotool mousemove --window "$window" $(at $(($(T 2138) - $(T 40))) $(($(T 28) + $(T 25)))) click 1
        xdotool mousemove --window "$window" $(at $(($(T 2138) - $(T 100))) $((menu_top + 14)))
        rested=$(date +%s%N)
        # The highlighted item: a band in the text colour through the
        # pointer's column, and across the menu along its middle row.
        mx=$((ox + $(T 2138) - $(T 100)))
        item_band() { probe "$shot" box "$mx" $((oy + menu_top + 1)) 1 40 $light_text 8 > "$work/band"; }
        wait_for "the main menu" item_band
        read -r _ by0 _ by1 < "$work/band"
        read -r bx0 _ bx1 _ < <(probe "$shot" box $((ox + W - $(T 800))) $(( (by0 + by1) / 2 )) $(T 800) 1 $light_text 8)
        [ $((by1 - by0 + 1)) -eq 25 ] || fail "menu item $((by1 - by0 + 1)) pixels high, not 25"
        [ $((bx1 - bx0 + 1)) -ge 208 ] || fail "menu $((bx1 - bx0 + 1)) pixels wide, less than 210"
        info_shown() { [ "$(probe "$shot" count $((ox + $(T 20))) $((oy + $(T 652))) $(T 1200) $(T 50) b95d26 40)" -gt 20 ]; }
        wait_for "the help of the highlighted item" info_shown
        echo "help line: $(( ($(date +%s%N) - rested) / 1000000 )) ms from the pointer at rest to the text on screen (menu item)"
        shoot "1-menu"

        # Dark Mode from the menu (the fourth item).
        xdotool mousemove --window "$window" $(( (bx0 + bx1) / 2 )) $((by0 + 3 * 25 + 12)) click 1
        wait_for "the dark palette from the menu" is_colour 5 $((H / 2)) $dark_bg
        shoot "1-dark-from-menu"

        # A line menu's item shows its help on the help line when the keys
        # lead to it; "Integrated" says what it means in the menu that is
        # open: loudness in the LUFS menu, level in the RMS one.
        help_extent() { probe "$shot" box $((ox + $(T 20))) $((oy + $(T 652))) $(T 1800) $(T 50) $dark_text 30 2>/dev/null || echo none; }
        integrated_help() {   # BOX_COLOUR NAME: the extent of the help of its menu's third item
            read -r bx by < <(probe "$shot" centre $ox $((oy + $(T 560))) $W $(T 80) "$1")
            xdotool mousemove --window "$window" "$bx" "$by"
            echo none > "$work/extent"
            box_help() { local now; now=$(help_extent); [ "$now" != none ] && [ "$now" = "$(cat "$work/extent")" ] || { echo "$now" > "$work/extent"; false; }; }
            wait_for "the help of the line's box, settled" box_help
            local before; before=$(cat "$work/extent")
            cp "$shot" "$work/no-menu.png"
            xdotool click 3
            menu_open() { ! cmp -s "$work/no-menu.png" "$shot"; }
            wait_for "the line menu" menu_open
            xdotool key Down Down Down
            help_changed() { local now; now=$(help_extent); [ "$now" != none ] && [ "$now" != "$before" ] && echo "$now" > "$work/extent"; }
            wait_for "the help of Integrated in a line menu" help_changed
            shoot "1-integrated-help-$2"
            xdotool key Escape
        }
        integrated_help $dark_lufs lufs; lufs_integrated=$(cat "$work/extent")
        integrated_help $dark_rms rms; rms_integrated=$(cat "$work/extent")
        [ "$lufs_integrated" != "$rms_integrated" ] || fail "Integrated has the same help in the LUFS and RMS menus"

        # The LUFS line menu: "3 s" draws another line.
        read -r lx ly < <(probe "$shot" centre $ox $((oy + $(T 560))) $W $(T 80) $dark_lufs)
        count_in_plot $dark_lufs 10 > "$work/lufs-before"
        xdotool mousemove --window "$window" "$lx" "$ly" click 3
        sleep 0.3
        shoot "1-line-menu"
        # (Where it opens depends on the room left in the window: the keys
        # choose the second item wherever it is.)
        xdotool key Down Down Return
        lufs_changed() { [ "$(count_in_plot $dark_lufs 10)" != "$(cat "$work/lufs-before")" ]; }
        wait_for "the LUFS line to change to 3 s" lufs_changed
        grep -q 'sel1="1"' "$settings/settings.xml" || fail "the line choice was not saved"
        shoot "1-lufs-3s"

        # Export through the menu and its chooser; the written file is the
        # source with Gain applied, 24-bit.
        xdotool mousemove --window "$window" $(at $(($(T 2138) - $(T 40))) $(($(T 28) + $(T 25)))) click 1
        sleep 0.3
        xdotool mousemove --window "$window" $(( (bx0 + bx1) / 2 )) $((by0 + 25 + 12)) click 1
        fill_chooser Export "$work/exported.aiff"
        for _ in $(seq 100); do [ -f "$work/exported.wav" ] && break; sleep 0.1; done
        [ -f "$work/exported.wav" ] || fail "nothing exported (a chosen .aiff must be written as .wav)"
        for _ in $(seq 100); do "$cli" analyze --json "$work/exported.wav" > "$work/exported.json" 2>/dev/null && break; sleep 0.1; done
        "$cli" analyze --json "$work/song.aifc" > "$work/source.json"
        python3 - "$work/source.json" "$work/exported.json" <<'PY'
import json, sys
source, exported = (json.load(open(f)) for f in sys.argv[1:])
gain = exported["truePeakMax"] - source["truePeakMax"]
assert abs(gain - 1.10) < 0.02, gain   # the Gain dragged above
assert exported["channels"] == 2 and exported["sampleRate"] == 48000
PY
        [ "$(soxi -b "$work/exported.wav")" -eq 24 ] || fail "the export is not 24-bit"
        shoot "1-exported"

        # Resting on the Gain box shows its help.
        xdotool mousemove --window "$window" "$gx" "$gy"
        rested=$(date +%s%N)
        gain_help() { [ "$(probe "$shot" count $((ox + $(T 20))) $((oy + $(T 652))) $(T 1200) $(T 50) 9c9891 30)" -gt 20 ]; }
        wait_for "the Gain help" gain_help
        echo "help line: $(( ($(date +%s%N) - rested) / 1000000 )) ms from the pointer at rest to the text on screen (Gain box)"
        shoot "1-gain-help"

        # Resized by the system to another shape (too low for its width,
        # beyond the largest size), the window comes back with its height
        # following its width, every row inside.
        chrome_w=$((ww - W)) chrome_h=$((wh - H))
        xdotool windowmove "$window" 0 0
        for asked in 1637x262 2000x700; do
            aw=${asked%x*} ah=${asked#*x}
            ew=$((aw - chrome_w)); [ "$ew" -gt 1637 ] && ew=1637
            eh=$(awk -v w="$ew" 'BEGIN { printf "%d", w * 700 / 2183 + 0.5 }')
            xdotool windowsize "$window" "$aw" "$ah"
            shaped() { [ "$(xdotool getwindowgeometry "$window" | awk '/Geometry/ { print $2 }')" = "$((ew + chrome_w))x$((eh + chrome_h))" ]; }
            wait_for "the window back in shape ($ew x $eh) after a resize to $asked" shaped
            shoot "1-resized-$asked"
        done
        xdotool windowsize "$window" "$ww" "$wh"
        wait_for "the window back at 100 %" eval '[ "$(xdotool getwindowgeometry "$window" | awk "/Geometry/ { print \$2 }")" = "${ww}x${wh}" ]'
    fi

    # Close through the window's own close button; it must quit cleanly.
    quit_app "at $zoom"
done
echo "PASS: screenshots in $shots"
