#!/usr/bin/env bash
# orvane-cli over an archive of one-minute files, next to the meter a user
# would otherwise script: a shell loop of ffmpeg's loudness meter over the
# same files (one file after another, and two at a time).
# The files are taken in batches, each batch by every tool in turn (the
# order rotating), so that a busy machine and a warm page cache weigh on all
# of them alike; the times are the sums over the batches.
#
#   bench/archive_speed.sh [FILES] [ORVANE_CLI]      (default 2000 files)
#
# Material (made here, in a temporary folder under ${TMPDIR:-/tmp}, removed at
# the end): FILES one-minute 48 kHz 24-bit stereo WAV files, 17.3 MB each
# (2000 take 34.6 GB; the free space is checked first), each a different
# minute of two pink noises whose level moves like a programme's.
set -euo pipefail

files=${1:-2000}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${2:-$root/build/cli/orvane-cli}
[ -x "$cli" ] || { echo "no orvane-cli at $cli (build it first)" >&2; exit 1; }
batch=200

bytesPerFile=$((44 + 48000 * 2 * 3 * 60))
needKb=$((files * bytesPerFile / 1024 + 4 * 1024 * 1024))   # and 4 GB to spare
freeKb=$(df -Pk "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $4 }')
[ "$freeKb" -gt "$needKb" ] || { echo "needs $((needKb / 1048576)) GB free in ${TMPDIR:-/tmp}, has $((freeKb / 1048576)) GB" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "making $files one-minute files ($((files * bytesPerFile / 1000000000)) GB) in $work ..."
source "$root/bench/programme.sh"
programme 600 source.pcm -f s24le
python3 - "$files" "$batch" <<'PY'
# Each file a minute of the ten, starting 7 s further on than the last's.
import os, struct, sys
files, batch = int(sys.argv[1]), int(sys.argv[2])
rate, channels, width = 48000, 2, 3
frame = channels * width
source = open("source.pcm", "rb").read()
length = rate * 60 * frame
header = (b"RIFF" + struct.pack("<I", 36 + length) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * frame, frame, 8 * width)
          + b"data" + struct.pack("<I", length))
for i in range(files):
    folder = "archive/%02d" % (i // batch)
    os.makedirs(folder, exist_ok=True)
    start = (i * 7 * rate * frame) % (len(source) - length)
    with open("%s/%05d.wav" % (folder, i), "wb") as f:
        f.write(header)
        f.write(source[start:start + length])
PY
rm source.pcm

# Runs a command; appends "seconds user system kilobytes" to the named list.
measure() {
    local list=$1; shift
    /usr/bin/time -f "%e %U %S %M" -o "$work/last" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    cat "$work/last" >> "$work/$list"
}
ffmpegLoop() {   # the files of a folder one after another, as a shell loop runs them
    for f in "$1"/*.wav; do
        ffmpeg -hide_banner -nostats -loglevel error -i "$f" -af ebur128=peak=true -f null - || return 1
    done
}
ffmpegTwo() {    # ... and two at a time
    printf '%s\0' "$1"/*.wav | xargs -0 -P 2 -I{} ffmpeg -hide_banner -nostats -loglevel error -i {} -af ebur128=peak=true -f null -
}
export -f ffmpegLoop ffmpegTwo

tools=(orvane ffmpeg ffmpeg2)
run() {   # a tool, a folder
    case $1 in
        orvane) measure orvane "$cli" analyze -j 2 -q --results "$work/results.jsonl" --csv "$work/table-$(basename "$2").csv" "$2" ;;
        ffmpeg) measure ffmpeg bash -c 'ffmpegLoop "$1"' _ "$2" ;;
        ffmpeg2) measure ffmpeg2 bash -c 'ffmpegTwo "$1"' _ "$2" ;;
    esac
}

folders=(archive/*)
echo "running ${#folders[@]} batches of up to $batch files ..."
for b in "${!folders[@]}"; do
    for t in "${!tools[@]}"; do
        run "${tools[$(((b + t) % ${#tools[@]}))]}" "${folders[$b]}"
    done
    echo "  batch $((b + 1)) of ${#folders[@]} done"
done
[ "$(wc -l < results.jsonl)" -eq "$files" ] || { echo "orvane-cli recorded $(wc -l < results.jsonl) of $files files" >&2; exit 1; }

sum() { awk -v c="$2" '{ s += $c } END { printf "%.1f", s }' "$work/$1"; }
most() { awk '{ if ($4 > m) m = $4 } END { printf "%.0f", m / 1024 }' "$work/$1"; }
echo
echo "$files one-minute files, 48 kHz 24-bit stereo ($((files * bytesPerFile / 1000000)) MB):"
for t in "${tools[@]}"; do
    case $t in
        orvane) what="orvane-cli analyze -j 2 --results --csv" ;;
        ffmpeg) what="ffmpeg -af ebur128=peak=true, a shell loop" ;;
        ffmpeg2) what="ffmpeg -af ebur128=peak=true, two at a time" ;;
    esac
    printf '  %-45s wall %8s s  cpu %8s s  peak %5s MB\n' "$what" "$(sum "$t" 1)" \
        "$(awk '{ s += $2 + $3 } END { printf "%.1f", s }' "$work/$t")" "$(most "$t")"
done
o=$(sum orvane 1)
for t in ffmpeg ffmpeg2; do
    awk -v o="$o" -v x="$(sum "$t" 1)" -v t="$t" 'BEGIN { printf "  orvane-cli wall time / %s: %.3f\n", t, o / x }'
done
