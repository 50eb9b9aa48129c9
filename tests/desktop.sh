# Shared by the window tests (sourced): a virtual display and a JACK server
# of the test's own, every process it starts ended by its id on exit, and the
# helpers that read the screen.
#   source desktop.sh; start_display; start_jack NAME; jack_settings HOME

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
pids=()
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

probe() { python3 "$here/screen.py" "$@"; }

# Design units to pixels at the editor width W: truncated, as the window does.
T() { awk -v n="$1" -v w="$W" 'BEGIN { printf "%d", n * (w / 2183) }'; }

start_display() {
    local n
    for _ in $(seq 50); do n=$((100 + RANDOM % 800)); [ -e "/tmp/.X$n-lock" ] || break; done
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    export DISPLAY=":$n"
    for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    xdpyinfo >/dev/null 2>&1 || fail "no virtual display"
}

# A JACK server with the dummy driver, so that the app has a device to play on.
start_jack() {
    export JACK_DEFAULT_SERVER="$1-$$"
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
    jack_lsp >/dev/null 2>&1 || fail "no JACK server"
}

# The Standalone app's own settings in HOME, choosing that JACK server.
jack_settings() {
    mkdir -p "$1/.config"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES><VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" audioDeviceRate="48000.0" audioDeviceBufferSize="1024"/></VALUE></PROPERTIES>\n' \
        > "$1/.config/Orvane.settings"
}

# The id of the visible window with exactly this title, once it shows; fails
# after about TENTHS tenths of a second.
find_window() {   # TITLE [TENTHS]
    local id
    for _ in $(seq "${2:-100}"); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

# Starts the app (its output in app.log) and finds its window: $window.
launch_app() {
    "$app" >"$work/app.log" 2>&1 &
    app_pid=$!
    window=$(find_window Orvane 150) || fail "no window"
}

# Closes the app through the close button at the right end of its window's
# own title bar and waits for it to quit cleanly. A click that a loaded
# display dropped is given again (at most three in all, each retry logged).
quit_app() {   # [WHAT, for the messages]
    local width what=${1:+ $1}
    for _ in 1 2 3; do
        width=$(xdotool getwindowgeometry "$window" | awk '/Geometry/ { split ($2, a, "x"); print a[1] }')
        xdotool mousemove --window "$window" $((width - 15)) 12 click 1
        for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$app_pid" 2>/dev/null || break
        echo "  (the close button's click had no effect$what; clicking again)"
    done
    kill -0 "$app_pid" 2>/dev/null && fail "the app did not quit$what"
    wait "$app_pid" || fail "the app exited with an error$what"
    app_pid=
}

# What the tests look at: a fresh screenshot of $grab (the whole screen, or a
# window's id) in $shot.
grab=root
screenshot() { import -window "$grab" "$work/now.png"; shot="$work/now.png"; }

wait_for() {   # DESCRIPTION, then a command that succeeds on a fresh screenshot
    local what=$1; shift
    for _ in $(seq 150); do
        screenshot
        "$@" && return 0
        sleep 0.2
    done
    fail "timed out waiting for $what"
}

# A click that must have an effect: a window that has just appeared or come
# back into use may take its first click for focus, and a loaded virtual
# display has been seen to drop one, so it clicks again until the effect
# shows (at most three times). X Y are on the screen, or in $click_window
# where that is set.
click_window=
click_until() {   # DESCRIPTION X Y, then a command that succeeds on a fresh screenshot
    local what=$1 x=$2 y=$3; shift 3
    for _ in 1 2 3; do
        xdotool mousemove ${click_window:+--window "$click_window"} "$x" "$y" click 1
        for _ in $(seq 12); do screenshot; "$@" && return 0; sleep 0.15; done
    done
    fail "no effect of clicking for $what"
}

# Types PATH into the file name field of the chooser titled TITLE (along its
# bottom, above its buttons) and presses Return; once more where the chooser
# asks to confirm.
fill_chooser() {   # TITLE PATH
    local dialog dw dh
    dialog=$(find_window "$1") || fail "no $1 chooser"
    read -r dw dh < <(xdotool getwindowgeometry "$dialog" | awk '/Geometry/ { split ($2, a, "x"); print a[1], a[2] }')
    xdotool mousemove --window "$dialog" $((dw / 2)) $((dh - 64)) click 1
    xdotool key ctrl+a
    xdotool type --delay 5 "$2"
    xdotool key Return
    sleep 0.5
    if find_window "$1" 1 >/dev/null; then xdotool key Return; fi
}
