#!/usr/bin/env bash
# The LV2 plug-in's window in a real LV2 host that sizes its window itself:
# jalv.gtk3 on a virtual display (no window manager) and a JACK server with
# the dummy driver. The host's window is resized to shapes other than the
# design's; each time, the editor takes the whole of the host's area and lays
# out the largest design that fits it: the readouts whole, the help line
# shown and whole, nothing of them below the host's area.
#   lv2_window.sh DIRECTORY_HOLDING_Orvane.lv2 SHOTS
set -euo pipefail

bundle_dir=$(realpath "${1:?usage: lv2_window.sh DIRECTORY_HOLDING_Orvane.lv2 SHOTS}")
shots=${2:?usage: lv2_window.sh DIRECTORY_HOLDING_Orvane.lv2 SHOTS}
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"
mkdir -p "$shots"
fail() { echo "FAIL: $*"; [ -n "${shot:-}" ] && cp "$shot" "$shots/lv2-window-failed.png"; [ -f "$work/jalv.log" ] && tail -n 20 "$work/jalv.log"; exit 1; }
start_display
start_jack orvane-lv2-window
export HOME="$work/home" LV2_PATH="$bundle_dir" ORVANE_UPDATE_SERVER=
mkdir -p "$HOME"

# jalv runs until its console input ends: give it a pipe that stays open.
mkfifo "$work/console"
exec 3<>"$work/console"
jalv.gtk3 -s urn:orvane:orvane <"$work/console" >"$work/jalv.log" 2>&1 &
pids+=($!)
window=$(find_window Orvane 300) || fail "jalv showed no window"
grab=root

# The editor is the host's innermost window holding the plug-in (no name of
# its own); the host's menu bar is above it.
editor_geometry() {   # prints W H X Y of the editor, as the screen has it
    local id
    id=$(xwininfo -root -tree | awk '/has no name\): \(\)  [0-9]+x[0-9]+\+0\+0/ { split ($6, size, "x"); if (size[1] > 100) id = $1 } END { print id }')
    [ -n "$id" ] || return 1
    xwininfo -id "$id" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } /Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h, x, y }'
}
read -r EW EH EX EY < <(editor_geometry) || fail "no editor inside the host's window"
eval "$(xdotool getwindowgeometry --shell "$window")"
menu=$((HEIGHT - EH))

# Design units to pixels for an editor of W x H: the largest design that fits
# both ways, its frame centred across the width.
S() { awk -v w="$1" -v h="$2" 'BEGIN { s = w / 2183; if (h < int(700 * s + 0.5)) { t = h / 700; if (t < s) s = t }; printf "%.9f", s }'; }
U() { awk -v n="$1" -v s="$s" 'BEGIN { printf "%d", n * s }'; }

light_text=2b2b2b info=b95d26
for size in 1300x350 1637x500 1200x600; do
    w=${size%x*} h=${size#*x}
    xdotool windowsize "$window" "$w" $((h + menu))
    resized() { read -r EW EH EX EY < <(editor_geometry) && [ "$EW" -eq "$w" ] && [ "$EH" -eq "$h" ]; }
    for _ in $(seq 100); do resized && break; sleep 0.1; done
    resized || fail "the editor is ${EW}x${EH} in a host area of ${w}x${h}"

    s=$(S "$w" "$h")
    left=$(( (w - $(U 2183)) / 2 ))
    # The readout labels: ink along their row, all of it inside the editor.
    labels_drawn() { [ "$(probe "$shot" count $EX $((EY + $(U 600) - $(U 29) / 2)) "$w" $(U 29) $light_text 40)" -gt 50 ]; }
    wait_for "the readout labels at $size" labels_drawn
    # The help line, shown for the play button, whole inside the editor.
    xdotool mousemove $((EX + w / 2 - $(U 30))) $((EY + $(U 53)))
    help_shown() { [ "$(probe "$shot" count $((EX + left + $(U 20))) $((EY + $(U 652))) $(U 1600) $(U 50) $info 40)" -gt 20 ]; }
    wait_for "the help line at $size" help_shown
    read -r x0 y0 x1 y1 < <(probe "$shot" box $EX $EY "$w" $((h + 40)) $info 40)
    [ "$y1" -lt $((EY + h)) ] || fail "the help line runs below the editor at $size ($y1 >= $((EY + h)))"
    import -window root "$shots/lv2-window-$size.png"
    xdotool mousemove $((EX + 2)) $((EY + h - 2))
done
echo "PASS: the LV2 editor in jalv.gtk3 at 1300x350, 1637x500 and 1200x600: readouts and help line whole"
