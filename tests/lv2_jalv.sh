#!/usr/bin/env bash
# The LV2 plug-in in a real LV2 host: jalv on a JACK server with a dummy
# driver (no sound card needed). A metronome feeds both inputs; the host
# records the metronome and both outputs in the same cycles, and at the
# default Gain of 0 dB the outputs must equal the input sample for sample.
set -euo pipefail

bundle_dir=$(realpath "${1:?usage: lv2_jalv.sh DIRECTORY_HOLDING_Orvane.lv2}")
uri=urn:orvane:orvane
work=$(mktemp -d)
pids=()
# Stop the clients before their server, then make sure nothing is left.
cleanup() {
    local i p
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        p=${pids[i]}
        kill "$p" 2>/dev/null || continue
        for _ in $(seq 20); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$p" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# A JACK server of our own, so that nothing else on the machine is touched.
export JACK_DEFAULT_SERVER="orvane-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
export LV2_PATH="$bundle_dir"
export HOME="$work/home"   # the plug-in reads the user's settings: not the real ones
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 >/dev/null || { echo "FAIL: JACK did not start"; cat "$work/jackd.log"; exit 1; }

# jalv runs until its console input ends: give it a pipe that stays open.
mkfifo "$work/console"
exec 3<>"$work/console"
jalv -n OrvaneJalv -x "$uri" <"$work/console" >"$work/jalv.log" 2>&1 &
pids+=($!)
jack_metro -n metro -b 600 -f 1000 -A 0.5 -D 50 >/dev/null 2>&1 &
pids+=($!)

for _ in $(seq 100); do
    jack_lsp 2>/dev/null | grep -q '^OrvaneJalv:audio_out_2$' && jack_lsp 2>/dev/null | grep -q '^metro:' && break
    sleep 0.1
done
jack_lsp | grep -q '^OrvaneJalv:audio_out_2$' || { echo "FAIL: jalv did not load $uri"; cat "$work/jalv.log"; exit 1; }

metro=$(jack_lsp | grep '^metro:' | head -n 1)
jack_connect "$metro" OrvaneJalv:audio_in_1
jack_connect "$metro" OrvaneJalv:audio_in_2
jack_rec -f "$work/rec.wav" -d 2 "$metro" OrvaneJalv:audio_out_1 OrvaneJalv:audio_out_2 >/dev/null 2>&1

# Compare period by period. Under heavy load a client can miss a cycle of
# the dummy driver, so a few periods may differ; the rest must be exact.
python3 - "$work/rec.wav" <<'PY'
import struct, sys, wave
w = wave.open(sys.argv[1])
ch, n = w.getnchannels(), w.getnframes()
data = struct.unpack("<%dh" % (ch * n), w.readframes(n))
period = 512
peak = max(abs(data[i * ch]) for i in range(n)) / 32768
periods = n // period
bad = [0, 0]
for out in (1, 2):
    for p in range(periods):
        if any(data[(p * period + i) * ch] != data[(p * period + i) * ch + out] for i in range(period)):
            bad[out - 1] += 1
print("input peak %.3f, %d periods, differing periods: %d and %d" % (peak, periods, bad[0], bad[1]))
if peak < 0.4:
    sys.exit("FAIL: no signal reached the host")
if max(bad) > periods // 20:
    sys.exit("FAIL: the outputs differ from the input")
PY
echo PASS
