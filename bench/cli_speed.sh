#!/usr/bin/env bash
# Whole-process figures for orvane-cli, next to ffmpeg's loudness meter on the
# same files in the same run, alternating, so that a busy machine weighs on
# both alike. Medians of ROUNDS runs (default 5).
#
#   bench/cli_speed.sh [ROUNDS] [ORVANE_CLI]
#
# Material (made here, in a temporary folder): 10 minutes of 48 kHz 24-bit
# stereo (two different pink noises whose level moves like a programme's) as
# WAV and FLAC, 3 hours of the same as WAV, and twenty 1-minute WAV files.
set -euo pipefail

rounds=${1:-5}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${2:-$root/build/cli/orvane-cli}
[ -x "$cli" ] || { echo "no orvane-cli at $cli (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "making the material in $work ..."
source "$root/bench/programme.sh"
programme 600 ten.wav
ffmpeg -hide_banner -loglevel error -i ten.wav -c:a flac ten.flac
ffmpeg -hide_banner -loglevel error -stream_loop 17 -i ten.wav -c copy three-hours.wav
mkdir minutes
for i in $(seq 0 19); do
    ffmpeg -hide_banner -loglevel error -ss $((i * 30)) -t 60 -i ten.wav -c copy "minutes/$i.wav"
done

# Runs a command; appends "seconds kilobytes" to the named list.
measure() {
    local list=$1; shift
    /usr/bin/time -f "%e %M" -o "$work/last" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    cat "$work/last" >> "$work/$list"
}

median() {   # column of a list
    sort -n -k"$2" "$work/$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "running $rounds rounds ..."
for r in $(seq "$rounds"); do
    for f in wav flac; do
        measure "cli.$f" "$cli" analyze "ten.$f"
        measure "ffmpeg.$f" ffmpeg -hide_banner -nostats -loglevel error -i "ten.$f" -af ebur128=peak=true -f null -
    done
    measure j1 "$cli" analyze -j 1 minutes/*.wav
    measure j2 "$cli" analyze -j 2 minutes/*.wav
done
for r in 1 2; do
    measure three "$cli" analyze three-hours.wav
done

echo
echo "orvane-cli analyze against ffmpeg -af ebur128=peak=true, 10 minutes, medians of $rounds:"
for f in wav flac; do
    c=$(median "cli.$f" 1); m=$(median "cli.$f" 2); fw=$(median "ffmpeg.$f" 1); fm=$(median "ffmpeg.$f" 2)
    awk -v f="$f" -v c="$c" -v m="$m" -v fw="$fw" -v fm="$fm" \
        'BEGIN { printf "  %-4s  orvane-cli %.2f s, %.0f MB   ffmpeg %.2f s, %.0f MB   ratio %.3f\n", f, c, m / 1024, fw, fm / 1024, c / fw }'
done
c=$(median cli.wav 1); t=$(median three 1); tm=$(median three 2)
awk -v c="$c" -v t="$t" -v tm="$tm" \
    'BEGIN { printf "3 hours (WAV): %.2f s, %.0f MB peak: %.1f times the 10 minutes\n", t, tm / 1024, t / c }'
j1=$(median j1 1); j2=$(median j2 1)
awk -v a="$j1" -v b="$j2" 'BEGIN { printf "twenty 1-minute files: -j 1 %.2f s, -j 2 %.2f s: ratio %.3f\n", a, b, b / a }'
