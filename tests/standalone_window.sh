#!/usr/bin/env bash
# Starts the Standalone app on a virtual display, checks that its window
# appears with something drawn in it, clicks its close button as a user would
# and checks that it quits cleanly. Twice: in a fresh home, and in a home
# whose framework settings file (~/.config/Orvane.settings) is a named pipe,
# which the app must leave alone rather than wait on.
set -euo pipefail

app=${1:?usage: standalone_window.sh PATH_TO_STANDALONE}
work=$(mktemp -d)
trap 'kill "$app_pid" "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
app_pid= xvfb_pid=

# A display of our own, so the test runs the same with or without a desktop.
display=:$((100 + RANDOM % 400))
Xvfb "$display" -screen 0 1600x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

run() {   # HOME, a name for the messages
    local home=$1 what=$2 window= shot colours geometry width status
    # A home of its own: the app must not touch the user's settings.
    ORVANE_UPDATE_SERVER= HOME="$home" "$app" >"$work/app.log" 2>&1 &
    app_pid=$!

    for _ in $(seq 100); do
        window=$(xdotool search --onlyvisible --name '^Orvane$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "FAIL: no window named Orvane appeared ($what)"; cat "$work/app.log"; exit 1; }

    # Wait for it to paint (a loaded machine may take a while).
    shot="${ORVANE_SCREENSHOT:-$work/window.png}"
    for _ in $(seq 100); do
        import -window "$window" "$shot"
        colours=$(convert "$shot" -format '%k' info:)
        [ "$colours" -gt 16 ] && break
        sleep 0.1
    done
    geometry=$(identify -format '%wx%h' "$shot")
    echo "window $window ($what): $geometry, $colours colours, screenshot $shot"
    [ "$colours" -gt 16 ] || { echo "FAIL: the window looks blank ($what)"; exit 1; }

    # Click the close button at the right end of the window's own title bar.
    width=${geometry%x*}
    xdotool mousemove --window "$window" $((width - 15)) 12 click 1
    for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then
        echo "FAIL: the app did not quit within 10 s of closing its window ($what)"; exit 1
    fi
    wait "$app_pid" && status=0 || status=$?
    app_pid=
    echo "exit status $status"
    [ "$status" -eq 0 ] || { cat "$work/app.log"; exit 1; }
}

run "$work/home" "a fresh home"

mkdir -p "$work/piped/.config"
mkfifo "$work/piped/.config/Orvane.settings"
run "$work/piped" "its settings file a named pipe"
[ -p "$work/piped/.config/Orvane.settings" ] || { echo "FAIL: the named pipe was replaced"; exit 1; }
echo "PASS"
