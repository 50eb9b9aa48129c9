#!/usr/bin/env bash
# Runs a command on a virtual display of its own, which ends with it.
#   with_xvfb.sh COMMAND [ARG...]
set -euo pipefail

work=$(mktemp -d)
xvfb_pid=
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT

# A free display number: the lock file tells which are taken.
for _ in $(seq 50); do
    n=$((100 + RANDOM % 800))
    [ -e "/tmp/.X$n-lock" ] || break
done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$n"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }

# Nothing under test may reach past this machine for an update.
export ORVANE_UPDATE_SERVER=

status=0
"$@" || status=$?
exit "$status"
