#!/usr/bin/env bash
# A user's whole session with the Standalone app, in a real window on a
# virtual display and a JACK server with the dummy driver, with a temporary
# HOME and the update check pointed at a local server on 127.0.0.1 that
# offers a newer version: the Update Available panel opens once and explains
# itself, and after its close mark the window takes the very next click;
# Preferences set 125 % and Dark at once; an outside click closes the panel;
# a file loaded through the chooser and the very next space bar plays,
# Match Target, Preferences closed by its
# close mark and the very next space bar plays, stop,
# export through the menu, quit; the next start opens at 125 % in Dark. The
# export's highest true peak is checked with orvane-cli.
#   window_session.sh STANDALONE SHOTS ORVANE_CLI
set -euo pipefail

app=${1:?usage: window_session.sh STANDALONE SHOTS ORVANE_CLI}
shots=${2:?usage: window_session.sh STANDALONE SHOTS ORVANE_CLI}
cli=${3:?usage: window_session.sh STANDALONE SHOTS ORVANE_CLI}
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"
mkdir -p "$shots"
fail() { echo "FAIL: $*"; [ -f "$work/now.png" ] && cp "$work/now.png" "$shots/session-failed.png"; [ -f "$work/app.log" ] && grep -v ALSA "$work/app.log" | tail -n 20; exit 1; }
started=$(date +%s%N)
start_display
start_jack orvane-session

# The product's web server, here: a newer version on 127.0.0.1.
mkdir -p "$work/web/orvane"
echo "9.9.9" > "$work/web/orvane/version.txt"
port=$((20000 + RANDOM % 20000))
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/web" >"$work/web.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/orvane/version.txt" >/dev/null 2>&1 && break; sleep 0.1; done
export ORVANE_UPDATE_SERVER="http://127.0.0.1:$port"

export HOME="$work/home"
settings="$HOME/Music/Audio Music Apps/Orvane/settings.xml"
jack_settings "$HOME"
sox -n -r 48000 -c 2 -b 24 "$work/song.wav" synth 6 sine 220 sine 3000 remix 1 2 vol 0.4

light_bg=dcd9d5 dark_bg=1a1a1a light_text=2b2b2b accent=b95d26

R() { awk -v n="$1" -v w="$W" 'BEGIN { v = n * (w / 2183); printf "%d", (v < 0 ? v - 0.5 : v + 0.5) }'; }
shoot() { import -window root "$shots/session-$1.png"; }

start_app() {   # W H: the editor size to expect
    W=$1 H=$2
    launch_app
    sized() {
        eval "$(xdotool getwindowgeometry --shell "$window")"
        ww=$WIDTH wh=$HEIGHT
        [ "$ww" -ge "$W" ] && [ $((ww - W)) -le 40 ] && [ $(((ww - W) % 2)) -eq 0 ] && [ $((wh - H - (ww - W) / 2)) -ge 0 ]
    }
    wait_for "the window at $W x $H" sized
    eval "$(xdotool getwindowgeometry --shell "$window")"
    ex=$((X + (ww - W) / 2)) ey=$((Y + wh - H - (ww - W) / 2))   # the editor's top-left on the screen
}
at() { echo $((ex + $1)) $((ey + $2)); }
# The main menu opens below the wordmark; its items are R(50) high.
item_at() { at $(($(T 2138) - $(T 100))) $(($(T 28) + $(T 50) + 1 + ($1 - 1) * $(R 50) + $(R 50) / 2)); }
menu_item() { xdotool mousemove $(item_at "$1") click 1; }
open_menu() {   # PALETTE_TEXT: click the wordmark until the first item shows highlighted under the pointer
    local text=$1
    first_item_lit() { probe "$shot" near $(item_at 1) "$text" 12; }
    for _ in 1 2 3; do
        xdotool mousemove $(at $(($(T 2138) - $(T 40))) $(($(T 28) + $(T 25)))) click 1
        sleep 0.4
        xdotool mousemove $(item_at 1)
        for _ in $(seq 10); do screenshot; first_item_lit && return 0; sleep 0.2; done
    done
    fail "the main menu did not open"
}
colour_at() { probe "$shot" near $(at "$1" "$2") "$3" "${4:-6}"; }
info_ink() { [ "$(probe "$shot" count $(at $(T 20) $(T 652)) $(T 1600) $(T 50) "$1" 40)" -gt 20 ]; }

# 1. The update panel opens by itself, once, and explains itself.
start_app 1092 350
px=$(((W - $(R 1450)) / 2)) py=$(((H - $(R 400)) / 2))
panel_open() { ! colour_at $((px + $(R 725) + $(R 20) + 5)) $((py + $(R 200) + 5)) $light_bg 30; }
wait_for "the Update Available panel" panel_open
shoot "1-update"
xdotool mousemove $(at $((px + $(R 725) + $(R 20) + 10)) $((py + $(R 200) + 6)))
wait_for "the Download help" info_ink $accent
close_x=$((px + $(R 1450) - 2 * $(R 40) + $(R 20))) close_y=$((py + $(R 30) + $(R 20)))
seen() { grep -q 'updateSeen="9.9.9"' "$settings" 2>/dev/null; }
click_until "the update panel's close mark" $(at "$close_x" "$close_y") seen

# The window takes the very next press after a panel closed by its close
# mark: one click on the LUFS box (the second of the four boxes along the
# readout row, hidden) shows the line.
read -r -a row_boxes < <(probe "$shot" segments $ex $((ey + $(T 600) - $(T 29) / 2)) $W $light_text 12 $(($(T 58) - 4)))
[ "${#row_boxes[@]}" -eq 4 ] || fail "found ${#row_boxes[@]} boxes along the readout row"
lufs_shown() { [ -n "$(probe "$shot" segments $ex $((ey + $(T 600))) $W 58895a 12 $(($(T 58) - 4)))" ]; }
lufs_hidden() { ! lufs_shown; }
xdotool mousemove "${row_boxes[1]}" $((ey + $(T 600))) click 1
wait_for "the LUFS line shown by the first click after the panel closed" lufs_shown
click_until "the LUFS box again" "${row_boxes[1]}" $((ey + $(T 600))) lufs_hidden

# 2. Preferences: 125 % and Dark, at once; an outside click closes the panel.
open_menu $light_text
menu_item 6   # Preferences
px=$(((W - $(R 1300)) / 2)) py=$(((H - $(R 416)) / 2))
row_y() { echo $((py + $(R 100) + $1 * $(R 64) + ($(R 64) - $(R 29)) / 2)); }
boxes_in_row() {   # the middle x of each option box along the top edge of row R's boxes
    probe "$shot" segments $((ex + px)) $((ey + $(row_y "$1"))) $(R 1300) "$2" 40 $(($(R 29) - 3))
}
prefs_open() { [ -n "$(boxes_in_row 0 $accent)" ]; }
wait_for "the Preferences panel" prefs_open
shoot "2-preferences"
read -r -a light_boxes < <(boxes_in_row 0 $light_text)   # 75 %, 125 %, 150 % (100 % is ticked)
[ "${#light_boxes[@]}" -eq 3 ] || fail "found ${#light_boxes[@]} unticked size boxes"
grown() { [ "$(xdotool getwindowgeometry --shell "$window" | grep WIDTH= | cut -d= -f2)" -gt 1300 ]; }
click_until "125 %" "${light_boxes[1]}" $((ey + $(row_y 0) + $(R 29) / 2)) grown
W=1364 H=438
eval "$(xdotool getwindowgeometry --shell "$window")"
ex=$((X + (WIDTH - W) / 2)) ey=$((Y + HEIGHT - H - (WIDTH - W) / 2))
px=$(((W - $(R 1300)) / 2)) py=$(((H - $(R 416)) / 2))
read -r -a mode_boxes < <(boxes_in_row 1 $light_text)
dark_now() { colour_at 5 $((H / 2)) $dark_bg; }
click_until "Dark" "${mode_boxes[0]}" $((ey + $(row_y 1) + $(R 29) / 2)) dark_now
shoot "3-125-dark"
prefs_closed() { colour_at $((px + 5)) $((py + 5)) $dark_bg; }
click_until "an outside click" $(at 10 $((H - 10))) prefs_closed

# 3. Load through the chooser, Match Target, play and stop.
xdotool mousemove $(at $((W / 2)) $(($(T 100) + $(T 220)))) click 1
fill_chooser "Load File" "$work/song.wav"
lines_drawn() { [ "$(probe "$shot" count $(at $(($(T 100) + 4)) $(($(T 100) + 4))) $(($(T 1983) - 8)) $(($(T 440) - 8)) 8c8a85 10)" -gt 20 ]; }
wait_for "the lines" lines_drawn
# The space bar reaches the window at once after the chooser closed, with no
# window manager to hand the keyboard back.
playing() { probe "$shot" near $(at $((W / 2 - $(T 40))) $(T 53)) 694d39 30; }
xdotool key space
wait_for "playback started by the first space after the chooser closed" playing
xdotool key space
wait_for "playback stopped by the next space" eval '! playing'
# The Match Target box: the one long run of its colour along the readout row
# (antialiased label text shares the colour in short runs).
match_box() { mx=$(probe "$shot" segments $ex $((ey + $(T 600))) $W 6a6763 8 $(($(T 58) - 4))); [ -n "$mx" ]; }
wait_for "the Match Target box" match_box
my=$((ey + $(T 600)))
matched() { probe "$shot" near "$mx" "$my" 694d39 10; }
click_until "Match Target" "$mx" "$my" matched
# The space bar reaches the window at once after Preferences closed by its
# close mark (the menu's click gives the window the keyboard back from the
# chooser, the panel then takes it).
open_menu 9c9891
menu_item 6   # Preferences
px=$(((W - $(R 1300)) / 2)) py=$(((H - $(R 416)) / 2))
wait_for "the Preferences panel, dark" eval '[ -n "$(boxes_in_row 0 694d39)" ]'
close_x=$((px + $(R 1300) - 2 * $(R 40) + $(R 20))) close_y=$((py + $(R 30) + $(R 20)))
xdotool mousemove $(at "$close_x" "$close_y") click 1
wait_for "Preferences closed by one click on its close mark" prefs_closed
xdotool key space
wait_for "playback started by the first space after the panel closed" playing
xdotool key space
shoot "4-matched"

# 4. Export through the menu and its chooser, then quit.
open_menu 9c9891
menu_item 2   # Export
fill_chooser Export "$work/matched.wav"
for _ in $(seq 150); do "$cli" analyze --json "$work/matched.wav" > "$work/matched.json" 2>/dev/null && break; sleep 0.1; done
python3 -c 'import json,sys; tp=json.load(open(sys.argv[1]))["truePeakMax"]; assert abs(tp + 0.1) <= 0.01, tp' "$work/matched.json" \
    || fail "the export's true peak is not on Target Peak Max: $(cat "$work/matched.json")"
quit_app

# 5. The next start opens at 125 % in Dark, and the panel stays closed.
start_app 1364 438
wait_for "the dark window at 125 %" colour_at 5 $((H / 2)) $dark_bg
shoot "5-restarted"
quit_app
echo "PASS: the whole session in $(( ($(date +%s%N) - started) / 1000000 )) ms, screenshots in $shots"
