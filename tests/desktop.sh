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
