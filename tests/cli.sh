#!/usr/bin/env bash
# orvane-cli as a user runs it, on files made with sox: readings, JSON, the
# series file, loudness range, many files at once, Match Target and a
# loudness target with export, the exit statuses, and over an archive a run
# killed and resumed, shards under GNU parallel and the table.
set -euo pipefail

cli=${1:?usage: cli.sh PATH_TO_orvane-cli}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
unset DISPLAY   # it needs no display
export HOME="$work/home"

fail() { echo "FAIL: $*"; exit 1; }
expect_status() {   # expected, then the command
    local want=$1; shift
    local got=0
    "$@" >"$work/out" 2>"$work/err" || got=$?
    [ "$got" -eq "$want" ] || { cat "$work/out" "$work/err"; fail "'$*' exited $got, expected $want"; }
}

sox -n -r 48000 -c 2 -b 24 tone.wav synth 10 sine 997 vol 0.5
sox tone.wav tone.flac
sox -n -r 44100 -c 6 -b 16 six.wav synth 3 sine 440 vol 0.25
: > empty.wav

# Text: every label with its unit, the peak of a -6 dBFS sine, and the
# channel note.
expect_status 0 "$cli" analyze tone.wav tone.flac six.wav
grep -q '^tone.flac$' out || fail "no FLAC section"
[ "$(grep -c '^  True Peak max    -6.01 dBTP  at 0\.[0-9][0-9] s$' out)" -eq 2 ] || { cat out; fail "true peak of the -6 dBFS tone, and where"; }
grep -q '^  Channels         6 (L R C LFE Lb Rb), loudness weights 1 1 1 0 1.41 1.41$' out || fail "channel note for six.wav"
at="  at [0-9]+\.[0-9]{2} s"
for label in "Sample rate      48000 Hz" "Duration         10.00 s" "5 ms max  .* dBFS$at" "10 ms max  .* dBFS$at" \
             "Momentary max  .* LUFS$at" "Short-term max  .* LUFS$at" "Integrated LUFS  .* LUFS" "RMS 50 ms max  .* dBFS$at" \
             "RMS 300 ms max  .* dBFS$at" "RMS Integrated  .* dBFS" "Loudness Range  .* LU"; do
    grep -Eq "^  $label\$" out || fail "missing '$label'"
done

# The version, from the tool and from each command.
for args in "--version" "analyze --version" "match --version"; do
    expect_status 0 "$cli" $args
    grep -Eq '^orvane-cli [0-9]+\.[0-9]+\.[0-9]+$' out || { cat out err; fail "no version from '$args'"; }
done

# JSON: one object per file, numbers at full precision.
expect_status 0 "$cli" analyze --json tone.wav six.wav
python3 - "$work/out" <<'PY'
import json, sys
lines = open(sys.argv[1]).read().splitlines()
assert len(lines) == 2, lines
tone, six = (json.loads(l) for l in lines)
assert tone["name"] == "tone.wav" and tone["sampleRate"] == 48000 and tone["channels"] == 2
assert abs(tone["truePeakMax"] + 6.02) < 0.02, tone
assert tone["points"] == 1000 and tone["secondsPerPoint"] == 0.01
assert six["channels"] == 6 and six["analysedChannels"] == 6 and six["sampleRate"] == 44100
# Every channel's own peaks and RMS, with its role and weight.
assert [(c["channel"], c["weight"]) for c in six["perChannel"]] == [("L", 1), ("R", 1), ("C", 1), ("LFE", 0), ("Lb", 1.41), ("Rb", 1.41)], six
assert all(abs(c["truePeakMax"] + 12.04) < 0.05 and abs(c["rmsIntegrated"] + 12.04) < 0.01 for c in six["perChannel"]), six
assert [c["channel"] for c in tone["perChannel"]] == ["L", "R"] and "momentaryMax" not in tone["perChannel"][0], tone
assert all(k in tone for k in ("peak5msMax", "peak10msMax", "momentaryMax", "shortTermMax", "integratedLufs",
                               "rms50msMax", "rms300msMax", "rmsIntegrated", "durationSeconds"))
PY

# How each file was measured, in the JSON: the decoder and codec, what it
# trims, the channels, the true-peak oversampling at the file's rate, the
# gates and windows.
sox -n -r 96000 -c 1 -b 24 hi.wav synth 2 sine 997 vol 0.5
lame --quiet hi.wav hi.mp3
expect_status 0 "$cli" analyze --json tone.wav hi.wav hi.mp3
python3 - "$work/out" <<'PY'
import json, sys
tone, hi, mp3 = (json.loads(l)["measurement"] for l in open(sys.argv[1]).read().splitlines())
assert tone["decoder"].startswith("FFmpeg ") and "libavcodec" in tone["decoder"], tone
assert tone["codec"] == "pcm_s24le" and tone["truePeakOversampling"] == 4 and tone["channelsMeasured"] == 2, tone
assert hi["truePeakOversampling"] == 2 and hi["channelsMeasured"] == 1 and hi["fileChannels"] == 1, hi
assert hi["monoCountedTwice"] and "+3.01 LU" in hi["channelsWeighted"] and not tone["monoCountedTwice"], hi
assert "24 kHz" in hi["truePeak"] and "0.04 LU" in tone["kWeighting"] and "granule" not in mp3["gapless"], hi
assert mp3["codec"] == "mp3" and "delay" in mp3["gapless"] and "nothing" in tone["gapless"], (mp3, tone)
assert tone["gates"] == {"absoluteLufs": -70, "relativeLu": -10}, tone
assert tone["windowsMs"]["momentary"] == 400 and tone["windowsMs"]["shortTerm"] == 3000, tone
PY
rm hi.wav hi.mp3

# Where each maximum first occurs: a quiet tone, then a loud second from
# 3 s, then quiet again.
sox -n -r 48000 -c 2 -b 24 q.wav synth 3 sine 997 vol 0.1
sox -n -r 48000 -c 2 -b 24 l.wav synth 1 sine 997 vol 0.5
sox q.wav l.wav q.wav burst.wav
expect_status 0 "$cli" analyze --json burst.wav
python3 - "$work/out" <<'PY'
import json, sys
o = json.loads(open(sys.argv[1]).read())
assert abs(o["truePeakMaxAtSeconds"] - 3.0) <= 0.01, o
assert 3.0 <= o["momentaryMaxAtSeconds"] <= 4.0 and 3.0 <= o["shortTermMaxAtSeconds"] <= 4.01, o
assert "integratedLufsAtSeconds" not in o and "rmsIntegratedAtSeconds" not in o
PY
rm q.wav l.wav burst.wav

# Loudness range: LU with two decimals in the text, a number or null in the
# JSON; none for a file shorter than the 3 s short-term window.
sox -n -r 48000 -c 2 -b 24 loud.wav synth 10 sine 997 vol 0.5
sox -n -r 48000 -c 2 -b 24 quiet.wav synth 10 sine 997 vol 0.05
sox loud.wav quiet.wav steps.wav
sox -n -r 48000 -c 2 -b 24 short.wav synth 2 sine 997 vol 0.5
expect_status 0 "$cli" analyze steps.wav short.wav tone.wav
grep -Eq '^  Loudness Range   (19\.9[0-9]|20\.0[0-9]) LU$' out || { cat out; fail "loudness range of a 20 dB step"; }
grep -q '^  Loudness Range$' out || fail "no empty loudness range for the short file"
grep -q '^  Loudness Range   0.00 LU$' out || fail "loudness range of a steady tone"
expect_status 0 "$cli" analyze --json steps.wav short.wav
python3 - "$work/out" <<'PY'
import json, sys
steps, short = (json.loads(l) for l in open(sys.argv[1]).read().splitlines())
assert abs(steps["loudnessRange"] - 20.0) < 0.1, steps
assert short["loudnessRange"] is None, short
PY

# Many files at once: the reports in the order of the arguments, the same as
# one at a time; a file that fails stops none of the others.
expect_status 1 "$cli" analyze -j 1 steps.wav empty.wav tone.wav short.wav tone.flac six.wav
cp out one-at-a-time.txt
expect_status 1 "$cli" analyze -j 4 steps.wav empty.wav tone.wav short.wav tone.flac six.wav
cmp -s out one-at-a-time.txt || { diff out one-at-a-time.txt; fail "-j 4 reports differ from -j 1"; }
[ "$(grep -v '^ ' out | tr '\n' ' ')" = "steps.wav tone.wav short.wav tone.flac six.wav " ] || { cat out; fail "order of the reports"; }
grep -q "^orvane-cli: .*/empty.wav: empty file$" err || fail "the failing file is not named"

# A loudness target, under a true-peak ceiling that may lower Gain.
expect_status 0 "$cli" match tone.wav --lufs -16 --out lufs.wav
grep -q "Peak ceiling" out && fail "the ceiling reported where it did not bind"
expect_status 0 "$cli" analyze lufs.wav
grep -Eq '^  Integrated LUFS  -(15\.99|16\.00|16\.01) LUFS$' out || { cat out; fail "loudness target not reached"; }
expect_status 0 "$cli" match quiet.wav --lufs -10 --peak-max -12 --out ceiling.wav
grep -q "^  Peak ceiling     Gain lowered 2\.0[0-9] dB below the loudness target" out || { cat out; fail "ceiling not reported"; }
expect_status 0 "$cli" analyze ceiling.wav
python3 - "$work/out" <<'PY'
import sys
peak = next(float(l.split()[3]) for l in open(sys.argv[1]) if l.startswith("  True Peak max"))
assert -12.02 <= peak <= -12.0, peak
PY
sox -n -r 48000 -c 2 -b 24 silent.wav synth 5 sine 997 vol 0
expect_status 1 "$cli" match silent.wav --lufs -14
grep -q "no integrated loudness" err || fail "silent file not explained"
[ ! -e silent_OV.wav ] || fail "a silent file was exported"

# Series: a header and one row per point; no value is an empty cell.
expect_status 0 "$cli" analyze --series series.csv tone.wav
[ "$(wc -l < series.csv)" -eq 1001 ] || fail "series rows: $(wc -l < series.csv)"
head -n 1 series.csv | grep -q '^seconds,truePeak,' || fail "series header"
sed -n 2p series.csv | grep -q ',,' || fail "no empty cells before the loudness windows fill"

# A series file that cannot be written fails the run after the readings.
expect_status 1 "$cli" analyze --series no-such-folder/series.csv tone.wav
grep -q "^orvane-cli: .*/tone.wav: cannot write .*/no-such-folder/series.csv: " err || { cat err; fail "series write failure not reported"; }
grep -q '^tone.wav$' out || fail "readings missing when the series fails"

# A file that cannot be read fails the run, and says why on standard error
# and in the JSON report; the others still print.
expect_status 1 "$cli" analyze tone.wav empty.wav
grep -q '^tone.wav$' out || fail "the readable file was not reported"
sox -n -r 7999 -c 1 -b 16 slow.wav synth 1 sine 440
head -c "$(( $(stat -c %s tone.flac) / 2 ))" tone.flac > cut.flac
for _ in $(seq 100); do echo "not audio at all"; done > text.wav
mkfifo pipe.wav
while IFS='|' read -r name reason; do
    expect_status 1 "$cli" analyze --json tone.wav "$name"
    grep -Eqx "orvane-cli: $(pwd -P)/$name: $reason" err || { cat err; fail "the reason for $name"; }
    python3 - "$work/out" "$(pwd -P)/$name" "$reason" <<'PY' || fail "the JSON for $name"
import json, re, sys
tone, bad = (json.loads(l) for l in open(sys.argv[1]).read().splitlines())
assert "truePeakMax" in tone, tone
assert bad["file"] == sys.argv[2] and set(bad) == {"file", "name", "error"}, bad
assert re.fullmatch(sys.argv[3], bad["error"]), bad
PY
done <<'CASES'
empty.wav|empty file
missing.wav|No such file or directory
text.wav|not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file
pipe.wav|not a regular file
slow.wav|sample rate 7999 Hz outside 8 kHz to 384 kHz
cut.flac|cut short: [0-9]\.[0-9] s of 10\.0 s present
CASES
rm slow.wav cut.flac text.wav pipe.wav

# Match Target: the exported file's peak sits on the target.
expect_status 0 "$cli" match tone.flac --target -1
[ -f tone_OV.wav ] || fail "no tone_OV.wav"
expect_status 0 "$cli" analyze tone_OV.wav
grep -Eq '^  True Peak max    -1.00 dBTP  at [0-9.]+ s$' out || { cat out; fail "matched peak"; }
[ "$(soxi -b tone_OV.wav)" -eq 24 ] || fail "not 24-bit"

# The next default name, an explicit gain and output name, and the guard.
expect_status 0 "$cli" match tone.wav --gain -3 --out quieter.wav
[ -f quieter.wav ] || fail "--out quieter.wav not written"
expect_status 0 "$cli" match tone.wav
[ -f tone_OV2.wav ] || fail "no tone_OV2.wav"
expect_status 1 "$cli" match tone.wav --gain 12
grep -q "export refused" err || fail "guard message"
expect_status 1 "$cli" match tone.wav --out no-such-folder/x.wav
grep -qx "orvane-cli: $(pwd -P)/tone.wav: cannot write $(pwd -P)/no-such-folder/x.wav: No such file or directory" err \
    || { cat err; fail "export write failure not explained"; }

# Usage errors.
expect_status 2 "$cli"
expect_status 2 "$cli" analyze
expect_status 2 "$cli" frobnicate tone.wav
expect_status 2 "$cli" analyze --series a.csv tone.wav tone.flac
expect_status 2 "$cli" match tone.wav --gain 3 --target -1
expect_status 2 "$cli" match tone.wav --target loud

# Numbers: the whole argument, one finite decimal, within the option's range.
for bad in e . + 1e 3e3e3 1e1 " 1" "1 " 0x10 inf nan -100 25 1e309 --1 1..2; do
    expect_status 2 "$cli" match tone.wav --gain "$bad"
    grep -q -- "--gain needs a number of dB from -24 to +24" err || fail "range not named for --gain '$bad'"
done
for bad in 0 -0.05 -31 1e38; do
    expect_status 2 "$cli" match tone.wav --target "$bad"
    grep -q -- "from -30 to -0.1" err || fail "range not named for --target '$bad'"
done
for bad in 1e1 -61 0.5 nan " -14"; do
    expect_status 2 "$cli" match tone.wav --lufs "$bad"
    grep -q -- "--lufs needs a number of LUFS from -60 to 0" err || fail "range not named for --lufs '$bad'"
done
for bad in 0.1 -31 x; do
    expect_status 2 "$cli" match tone.wav --lufs -14 --peak-max "$bad"
    grep -q -- "--peak-max needs a number of dBTP from -30 to 0" err || fail "range not named for --peak-max '$bad'"
done
for bad in 0 257 1.5 -1 x 01x; do
    expect_status 2 "$cli" analyze -j "$bad" tone.wav
    grep -q -- "needs a whole number from 1 to 256" err || fail "range not named for -j '$bad'"
done
expect_status 2 "$cli" match tone.wav --lufs -14 --target -1
expect_status 2 "$cli" match tone.wav --lufs -14 --gain 1
expect_status 2 "$cli" match tone.wav --peak-max -2
expect_status 0 "$cli" match tone.wav --gain -24 --out edge.wav
expect_status 0 "$cli" match tone.wav --target -30 --out edge.wav
expect_status 0 "$cli" match tone.wav --target -0.1 --out edge.wav   # the documented maximum
grep -q '^  File Peak Max    -0.10 dBTP$' out || { cat out; fail "match report at -0.1"; }
expect_status 0 "$cli" match tone.wav --gain +.5 --out edge.wav

# Outputs go exactly where they are told, and never over a folder, a device
# or an input.
mkdir folder.wav
expect_status 2 "$cli" match tone.wav --out folder.wav
[ -d folder.wav ] || fail "an empty folder given as --out was replaced"
expect_status 2 "$cli" match tone.wav --out quieter.aiff
[ ! -e quieter.aiff ] && [ ! -e quieter.aiff.wav ] || fail "--out not ending in .wav was written"
expect_status 2 "$cli" match tone.wav --out /dev/null
cp tone.wav same.wav
expect_status 2 "$cli" match same.wav --out same.wav
grep -q -- "--out would overwrite the input" err || fail "match over its own input not refused"
cmp -s same.wav tone.wav || fail "match replaced its own input"
cp tone.wav locked.wav && chmod 0444 locked.wav && cp tone.wav locked.csv && chmod 0444 locked.csv
expect_status 2 "$cli" match tone.wav --gain -1 --out locked.wav
grep -q -- "--out names a read-only file" err || fail "read-only --out not refused"
expect_status 2 "$cli" analyze --series locked.csv tone.wav
[ "$(stat -c %a locked.wav locked.csv | tr '\n' ' ')" = "444 444 " ] && cmp -s locked.wav tone.wav || fail "a read-only file was replaced"
expect_status 2 "$cli" analyze --series tone.wav tone.wav
expect_status 2 "$cli" analyze --series folder.wav tone.wav
ln -s tone.flac alias.csv
expect_status 2 "$cli" analyze --series alias.csv tone.flac
[ "$(soxi -t tone.wav)" = wav ] && [ "$(soxi -t tone.flac)" = flac ] || fail "an input was overwritten"

# A series file is replaced only once complete.
printf 'old\n' > kept.csv
expect_status 0 "$cli" analyze --series kept.csv tone.wav
[ "$(wc -l < kept.csv)" -eq 1001 ] || fail "series not replaced"
[ -z "$(ls -a | grep -i "temp\|orvane-part")" ] || fail "temporary file left behind"

# A report that cannot be written is a failure.
if [ -w /dev/full ]; then
    "$cli" analyze tone.wav > /dev/full 2>"$work/err" && fail "a report written to a full disk counted as success"
    grep -q "couldn't write the report" "$work/err" || fail "lost report not said"
fi

# Ended by a signal while it exports: the status says which, and neither the
# export nor its temporary file is left behind.
sox -n -r 48000 -c 2 -b 24 long.wav synth 600 sine 997 vol 0.5
for sig in INT TERM HUP; do
    "$cli" match long.wav --gain -1 --out "ended-$sig.wav" >/dev/null 2>"$work/err" &
    pid=$!
    for _ in $(seq 2400); do ls -a | grep -q "^\.ended-$sig\.[0-9-]*\.orvane-part\.wav$" && break; sleep 0.05; done   # (a sanitizer build is slow)
    ls -a | grep -q "^\.ended-$sig\." || fail "no export under way to interrupt ($sig)"
    kill "-$sig" "$pid"
    status=0; wait "$pid" || status=$?
    want=$(( 128 + $(kill -l "$sig") ))
    [ "$status" -eq "$want" ] || fail "ended by SIG$sig, exited $status, expected $want"
    grep -q "interrupted" "$work/err" || fail "SIG$sig not said"
    [ -z "$(ls -a | grep "ended-$sig")" ] || { ls -a; fail "SIG$sig left a file behind"; }
done

# What a writer killed outright (SIGKILL) leaves is removed by the next
# export to that file; what a live writer is writing is not.
sleep 60 & live=$!
sleep 0 & dead=$!; wait "$dead"
printf 'part' > ".stale.$dead-1.orvane-part.wav"
printf 'part' > ".stale.$live-1.orvane-part.wav"
printf 'keep' > ".stale.notes.wav"
expect_status 0 "$cli" match tone.wav --gain -1 --out stale.wav
[ ! -e ".stale.$dead-1.orvane-part.wav" ] || fail "a dead writer's part file was left"
[ -e ".stale.$live-1.orvane-part.wav" ] && [ -e .stale.notes.wav ] || fail "a file that was not a dead writer's was removed"
kill "$live"
printf 'part' > ".series.$dead-1.orvane-part.csv"
expect_status 0 "$cli" analyze --series series.csv tone.wav
[ ! -e ".series.$dead-1.orvane-part.csv" ] || fail "a dead writer's series part file was left"
rm long.wav

# check: a delivery standard, PASS or FAIL, each reading against its limit.
# (EBU Tech 3341 case 1: a 1 kHz stereo sine at -23 dBFS reads -23 LUFS.)
sox -n -r 48000 -c 2 -b 24 case1.wav synth 20 sine 1000 vol -23dB
sox case1.wav louder.wav gain 3
expect_status 0 "$cli" check --preset ebu-r128 case1.wav
grep -q '^case1.wav: PASS$' out || { cat out; fail "Tech 3341 case 1 does not pass EBU R 128"; }
grep -Eq '^  Integrated       -23\.0[0-9] LUFS .*limit -23\.00 LUFS \+/- 0\.50 LU +passes$' out || { cat out; fail "integrated criterion"; }
expect_status 3 "$cli" check --preset ebu-r128 case1.wav louder.wav
grep -q '^louder.wav: FAIL$' out || { cat out; fail "3 dB louder passes"; }
# (it misses by how far it lies outside the band, which the text names)
grep -Eq 'misses by \+(2\.4[5-9]|2\.5[0-5]) LU \(allowed -23\.50 to -22\.50 LUFS\)$' out || { cat out; fail "the miss of the louder tone"; }
# Explicit limits over the preset's; every preset by name; JSON; the statuses.
expect_status 0 "$cli" check --preset ebu-r128 --integrated -20 louder.wav
expect_status 3 "$cli" check --max-true-peak -24 case1.wav
grep -Eq '^  True Peak max    -2[23]\.[0-9]+ dBTP +limit <= -24\.00 dBTP +misses by \+[01]\.[0-9]+ dB$' out || { cat out; fail "true-peak criterion"; }
for preset in ebu-r128-s1 atsc-a85 streaming-14 streaming-16; do
    expect_status 3 "$cli" check --preset "$preset" case1.wav louder.wav   # none of them is at -23 and -20 at once
done
expect_status 3 "$cli" check --json --preset ebu-r128 case1.wav louder.wav
python3 - "$work/out" <<'PY'
import json, sys
a, b = (json.loads(l) for l in open(sys.argv[1]).read().splitlines())
assert a["pass"] is True and b["pass"] is False, (a, b)
c = b["criteria"][0]
assert c["reading"] == "integratedLufs" and c["pass"] is False and 2.45 < c["missesBy"] < 2.55, c
PY
# Where a file breaks a limit: the stretches over it, at most 100 listed.
sox -n -r 48000 -c 2 -b 24 q.wav synth 3 sine 997 vol 0.1
sox -n -r 48000 -c 2 -b 24 l.wav synth 1 sine 997 vol 0.5
sox q.wav l.wav q.wav l.wav q.wav bursts.wav
expect_status 3 "$cli" check --json --max-true-peak -10 bursts.wav
python3 - "$work/out" <<'PY'
import json, sys
c = json.loads(open(sys.argv[1]).read())["criteria"][0]
assert c["moreRanges"] == 0 and len(c["ranges"]) == 2, c
(a0, a1), (b0, b1) = c["ranges"]
assert abs(a0 - 3.0) <= 0.01 and abs(a1 - 4.0) <= 0.02 and abs(b0 - 7.0) <= 0.01 and abs(b1 - 8.0) <= 0.02, c
PY
grep -q '^    True Peak max over the limit at 3.00-4.0[0-9] s, 7.00-8.0[0-9] s$' <("$cli" check --max-true-peak -10 bursts.wav) \
    || fail "the stretches over the limit in the text"
python3 - <<'PY'
import struct, wave
w = wave.open("clicks.wav", "wb"); w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000)
frames = bytearray(48000 * 7 * 2)
for i in range(120):                      # a click every 50 ms from 0.5 s
    struct.pack_into("<h", frames, (24000 + i * 2400) * 2, 30000)
w.writeframes(bytes(frames)); w.close()
PY
expect_status 3 "$cli" check --json --max-true-peak -6 clicks.wav
python3 -c 'import json,sys; c=json.load(open(sys.argv[1]))["criteria"][0]; assert len(c["ranges"]) == 100 and c["moreRanges"] == 20, c' "$work/out" \
    || fail "the stretches over the limit: 100 listed, the rest counted"
# A peak in the samples after the last whole 10 ms block (here a click 4 ms
# before the end of 1.006 s) has its time and its stretch, to the end.
python3 - <<'PY'
import struct, wave
w = wave.open("end.wav", "wb"); w.setnchannels(1); w.setsampwidth(2); w.setframerate(48000)
frames = bytearray(48288 * 2)
struct.pack_into("<h", frames, 48100 * 2, 30000)
w.writeframes(bytes(frames)); w.close()
PY
expect_status 0 "$cli" analyze --json end.wav
python3 -c 'import json,sys; o=json.load(open(sys.argv[1])); assert o["truePeakMaxAtSeconds"] == 1.0 and o["truePeakMax"] > -6, o' "$work/out" \
    || fail "no time for a peak after the last whole block"
expect_status 3 "$cli" check --json --max-true-peak -6 end.wav
python3 -c 'import json,sys; c=json.load(open(sys.argv[1]))["criteria"][0]; assert c["ranges"] == [[1.0, 1.01]], c' "$work/out" \
    || fail "no stretch for a peak after the last whole block"
rm q.wav l.wav bursts.wav clicks.wav end.wav

# A limit whose reading a file cannot have is not measured, and fails, with
# why: too short for the reading's window, or silent.
sox -n -r 48000 -c 2 -b 24 blip.wav synth 0.3 sine 997 vol 0.5
while IFS='|' read -r args reason; do
    expect_status 3 "$cli" check --json $args
    python3 - "$work/out" "$reason" <<'PY' || fail "not measured: $args"
import json, sys
c = json.loads(open(sys.argv[1]).read().splitlines()[-1])["criteria"][0]
assert c["pass"] is False and c["value"] is None and c["missesBy"] is None and c["notMeasured"] == sys.argv[2], c
PY
done <<'CASES'
--max-momentary -10 blip.wav|shorter than 0.4 s: no momentary loudness
--integrated -23 blip.wav|shorter than 0.4 s: no integrated loudness
--max-short-term -10 short.wav|shorter than 3 s: no short-term loudness
--max-lra 20 short.wav|shorter than 3 s: no short-term loudness
--max-lra 20 silent.wav|silent: no short-term loudness above -70 LUFS
--integrated -23 silent.wav|silent: no loudness above -70 LUFS
--max-true-peak -1 silent.wav|silent: no peak above -120 dBTP
--album --max-short-term -10 short.wav short.wav|every file silent or shorter than 3 s: no short-term loudness
CASES
expect_status 3 "$cli" check --max-short-term -10 --max-true-peak -1 short.wav
grep -q '^short.wav: FAIL$' out && grep -Eq '^  Short-term max   none +limit <= -10\.00 LUFS +not measured \(shorter than 3 s: no short-term loudness\)$' out \
    || { cat out; fail "a limit not measured, in the text"; }
rm blip.wav

expect_status 1 "$cli" check --preset ebu-r128 case1.wav empty.wav
expect_status 2 "$cli" check case1.wav
expect_status 2 "$cli" check --tolerance 1 case1.wav
expect_status 2 "$cli" check --preset louder case1.wav
rm case1.wav louder.wav

# A folder stands for its audio files, recursively, sorted by path; links to
# folders (here a loop) are not followed; nothing else is read.
mkdir -p tree/b/deep tree/a
sox -n -r 48000 -c 2 tree/b/deep/z.WAV synth 1 sine 440
sox -n -r 48000 -c 2 tree/a/m.flac synth 1 sine 440
sox -n -r 48000 -c 2 tree/top.aiff synth 1 sine 440
echo notes > tree/notes.txt
ln -s .. tree/b/loop
ln -s ../a tree/b/alias
expect_status 0 timeout 60 "$cli" analyze tree tone.wav
[ "$(grep -v '^ ' out | tr '\n' ' ')" = "m.flac z.WAV top.aiff tone.wav " ] || { cat out; fail "the folder's files, in order"; }
mkdir nothing-here
expect_status 2 "$cli" analyze nothing-here
grep -q "no audio files in the folder" err || fail "an empty folder not said"

# Progress on a terminal, for a run over a second: files done of all, the
# file's share, the time so far and to go, cleared at the end; none with
# --quiet, none when standard error is not a terminal.
sox -n -r 48000 -c 2 -b 24 long.wav synth 300 sine 997 vol 0.5
python3 "$here/on_terminal.py" "$cli" analyze -j 1 long.wav long.wav long.wav long.wav long.wav long.wav > "$work/tty" \
    || fail "analyze on a terminal failed"
grep -Eq '[0-9]/6 files, Analyzing long.wav [0-9]+%, 0:0[0-9] elapsed, [0-9]:[0-9]{2} to go' "$work/tty" || { cat "$work/tty"; fail "no progress line"; }
# (then the run's summary, on a line of its own)
summary='orvane-cli: 6 files: 6 read, 0 unreadable, 0 skipped; 30 min 0 s of audio in [0-9][0-9 .a-z]*'
grep -Eq "\\\\r\\\\x1b\\[K$summary\\\\r\\\\n'\$" "$work/tty" || { cat "$work/tty"; fail "the progress line not cleared at the end"; }
python3 "$here/on_terminal.py" "$cli" analyze -q -j 1 long.wav long.wav long.wav long.wav long.wav long.wav > "$work/tty"
grep -Eqx "'$summary\\\\r\\\\n'" "$work/tty" || { cat "$work/tty"; fail "progress shown with --quiet"; }
expect_status 0 "$cli" analyze -j 1 long.wav long.wav long.wav long.wav long.wav long.wav
grep -Eqx "$summary" err || { cat err; fail "progress written where standard error is not a terminal"; }
rm long.wav

# --album: the files as one programme, as the files joined end to end read;
# to the bit the same whatever the order of the arguments and -j.
sox -n -r 48000 -c 2 -b 24 b1.wav synth 30 pinknoise vol 0.3
sox -n -r 48000 -c 2 -b 24 b2.wav synth 20 pinknoise vol 0.2
sox -n -r 48000 -c 2 -b 24 b3.wav synth 25 pinknoise vol 0.25
sox b1.wav b2.wav b3.wav joined.wav
expect_status 0 "$cli" analyze --json joined.wav
cp out joined.json
expect_status 0 "$cli" analyze --json --album -j 1 b1.wav b2.wav b3.wav
tail -n 1 out > album1.json
expect_status 0 "$cli" analyze --json --album -j 3 b3.wav b1.wav b2.wav
tail -n 1 out > album2.json
cmp -s album1.json album2.json || { diff album1.json album2.json; fail "the album depends on the order or on -j"; }
python3 - joined.json album1.json <<'PY'
import json, sys
joined, album = (json.loads(open(f).read()) for f in sys.argv[1:])
assert album["album"] is True and album["file"] is None and album["name"] == "Album (3 files)", album
for key in ("integratedLufs", "loudnessRange", "rmsIntegrated", "truePeakMax", "shortTermMax", "rms300msMax"):
    assert abs(album[key] - joined[key]) <= 0.01, (key, album[key], joined[key])
assert abs(album["durationSeconds"] - 75.0) < 1e-6, album
PY
expect_status 3 "$cli" check --album --preset ebu-r128 b1.wav b2.wav b3.wav
grep -q '^Album (3 files): FAIL$' out || { cat out; fail "no verdict for the album"; }
rm b1.wav b2.wav b3.wav joined.wav joined.json album1.json album2.json

# plot: a picture for a report, without a display. With --style window
# exactly the window's visualizer: its size, its palette's background, the
# True Peak line of a -20 dBFS tone a third of the way down (0 dB on the top
# row, -60 on the bottom), nothing below it. By default the report: its
# size, the level scale's "-20" on that line's row, and limits as check
# takes them, drawn; one picture a file into a folder, never over an input.
sox -n -r 48000 -c 2 -b 24 level.wav synth 4 sine 997 vol 0.1
expect_status 0 "$cli" plot level.wav --out window.png --style window --lines true-peak
[ "$(python3 "$here/screen.py" window.png size)" = "991 220" ] || fail "the window style's size"
python3 "$here/screen.py" window.png near 6 6 dcd9d5 4 || fail "the light background"
# (-20 of 0 .. -60 dB on 220 rows: y = 219 / 3 = 73)
[ "$(python3 "$here/screen.py" window.png count 300 72 400 3 2b2b2b 60)" -gt 300 ] || fail "the True Peak line at -20 dB"
[ "$(python3 "$here/screen.py" window.png count 300 80 400 130 2b2b2b 60)" -eq 0 ] || fail "ink below the line"
expect_status 0 "$cli" plot level.wav --out level.png --lines true-peak
[ "$(python3 "$here/screen.py" level.png size)" = "1600 600" ] || fail "the report's default size"
python3 "$here/screen.py" level.png near 6 6 dcd9d5 4 || fail "the light background"
read -r _ line _ _ < <(python3 "$here/screen.py" level.png box 600 150 400 300 2b2b2b 40)
read -r _ label < <(python3 "$here/screen.py" level.png centre 0 $((line - 12)) 36 25 2b2b2b 90)
[ "${label%.*}" -ge $((line - 2)) ] && [ "${label%.*}" -le $((line + 2)) ] || fail "the -20 dB label (row $label) is not on the line's row $line"
expect_status 0 "$cli" plot level.wav --out limits.png --lines true-peak --preset ebu-r128 --max-true-peak -25
# (over the limit throughout: the limit's line solid in the accent)
[ "$(python3 "$here/screen.py" limits.png count 600 150 400 300 b95d26 20)" -gt 300 ] || fail "the true-peak limit and the file over it"
expect_status 2 "$cli" plot level.wav --out x.png --tolerance 1
grep -q '^orvane-cli: --tolerance needs --integrated or a --preset$' err || { cat err; fail "plot's limits are not check's"; }
expect_status 2 "$cli" plot level.wav --out x.png --max-true-peak 11
expect_status 2 "$cli" plot level.wav --out x.png --preset ebu
expect_status 2 "$cli" plot level.wav --out x.png --style window --size 800x300
expect_status 2 "$cli" plot level.wav --out x.png --style window --preset ebu-r128
expect_status 0 "$cli" plot level.wav --out dark.png --dark --size 800x300 --lines lufs --choices true,400ms,50ms
[ "$(python3 "$here/screen.py" dark.png size)" = "800 300" ] || fail "the report's size"
python3 "$here/screen.py" dark.png near 6 6 1a1a1a 4 || fail "the dark background"
[ "$(python3 "$here/screen.py" dark.png count 0 0 800 300 616a47 30)" -gt 100 ] || fail "the LUFS line in the dark palette"
# Without --lines and --choices it draws what its help names as their defaults.
help=$("$cli" plot --help)
lines=$(sed -n 's/^ *--lines .*(default \([^)]*\))\.$/\1/p' <<<"$help")
choices=$(sed -n 's/^ *--choices .*(default \([^)]*\))\.$/\1/p' <<<"$help")
[ -n "$lines" ] && [ -n "$choices" ] || { echo "$help"; fail "plot's help names no default lines"; }
expect_status 0 "$cli" plot level.wav --out default.png --size 800x300
expect_status 0 "$cli" plot level.wav --out named.png --size 800x300 --lines "$lines" --choices "$choices"
cmp -s default.png named.png || fail "plot's default lines are not the ones its help names ($lines; $choices)"
rm default.png named.png
mkdir pictures
expect_status 0 "$cli" plot level.wav tone.wav --out pictures
[ -f pictures/level.png ] && [ -f pictures/tone.png ] || fail "one picture a file"
expect_status 2 "$cli" plot level.wav tone.wav --out one.png
expect_status 2 "$cli" plot level.wav --out level.wav
expect_status 2 "$cli" plot level.wav --out small.png --size 100x50
expect_status 2 "$cli" plot level.wav --out x.png --lines loudness
rm -r level.wav window.png level.png limits.png dark.png pictures

# A pipe is not a file: refused at once instead of waiting for a writer.
mkfifo pipe.wav
expect_status 1 timeout 20 "$cli" analyze pipe.wav
grep -q "pipe.wav: not a regular file$" err || fail "pipe not refused"

# Every output names a file in one form that reads back to its bytes: UTF-8
# that prints stays as it is; a backslash, a control character and each byte
# that is not UTF-8 are escaped. Such files are read, named on the command
# line or found in a folder, and no two names print alike. (Nothing is
# written beside them: the sweep for stale part files lists a folder through
# the framework, which cannot hold some of these names.)
mkdir names
printed=()
while IFS='|' read -r bytes shown; do
    cp tone.wav "names/$(printf "$bytes")"
    printed+=("$shown")
done <<'CASES'
caf\xe9.wav|caf\xE9.wav
caf\xe8.wav|caf\xE8.wav
voil\xe0.wav|voil\xE0.wav
x\xafy.wav|x\xAFy.wav
line\xe2\x80\xa8sep.wav|line\xE2\x80\xA8sep.wav
new\nline.wav|new\nline.wav
back\\slash "quoted".wav|back\\slash "quoted".wav
été.wav|été.wav
CASES
expect_status 0 "$cli" analyze names
[ "$(grep -vc '^ ' out)" -eq ${#printed[@]} ] || { cat out; fail "a name split the report, or a file was missed"; }
for shown in "${printed[@]}"; do
    grep -Fxq "$shown" out || { cat out; fail "'$shown' not printed so"; }
done
expect_status 0 "$cli" analyze --json names/*
python3 - "$work/out" "$(pwd -P)/names/" "${printed[@]}" <<'PY'
import json, sys
reports = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8").read().splitlines()]
folder, printed = sys.argv[2], sys.argv[3:]
assert sorted(r["name"] for r in reports) == sorted(printed), [r["name"] for r in reports]
assert all(r["file"] == folder + r["name"] and r["truePeakMax"] < -6 for r in reports), reports
PY
: > "$(printf 'bad\nname\xe9.wav')"
expect_status 1 "$cli" analyze "$(printf 'bad\nname\xe9.wav')"
[ "$(cat err)" = "orvane-cli: $(pwd -P)/bad\\nname\\xE9.wav: empty file" ] || { cat err; fail "a failing file's name on stderr"; }
# An export from such a file goes where --out says; by default it is named
# after the file, so that name must be UTF-8, but its folder need not be.
# (The framework would read "demo\xAF/" as "demo//", and so as "demo/".)
expect_status 0 "$cli" match "names/$(printf 'caf\xe9.wav')" --gain -1 --out matched.wav
[ "$(head -n 1 out)" = "caf\\xE9.wav -> $(pwd -P)/matched.wav" ] || { cat out; fail "match from a name that is not UTF-8"; }
expect_status 2 "$cli" match "names/$(printf 'caf\xe9.wav')" --gain -1
grep -q "match needs --out for a file whose name is not UTF-8: .*/names/caf\\\\xE9.wav$" err || { cat err; fail "no default export name refused"; }
folder=$(printf 'demo\xaf')
mkdir demo "$folder" && cp tone.wav "$folder/song.wav"
sox -n -r 48000 -c 2 demo/song.wav synth 1 sine 997 vol 0.05
expect_status 0 "$cli" match "$folder/song.wav" --gain -1
[ "$(head -n 1 out)" = "song.wav -> $(pwd -P)/demo\\xAF/song_OV.wav" ] && grep -q '^  File Peak Max    -7.01 dBTP$' out \
    || { cat out err; fail "the file in that folder, and the default export beside it"; }
[ -f "$folder/song_OV.wav" ] && [ ! -e demo/song_OV.wav ] || { ls -R; fail "the export is not in its folder"; }
rm -r names matched.wav demo "$folder" "$(printf 'bad\nname\xe9.wav')"

# Over an archive. A run killed outright (SIGKILL) halfway through loses
# only the files in flight: the results file holds whole records, and a half
# line a writer killed mid-line leaves is cut off. The next run with the same
# results file skips the files recorded, reads the rest, says how many of
# each, and leaves the records one uninterrupted run writes, byte for byte.
mkdir -p lib/a lib/b
sox -n -r 48000 -c 2 -b 16 piece.wav synth 30 sine 997 vol 0.5
for i in $(seq -w 1 20); do ln piece.wav "lib/a/$i.wav"; ln piece.wav "lib/b/$i.wav"; done
"$cli" analyze -j 1 --results killed.jsonl lib >/dev/null 2>&1 &
pid=$!
for _ in $(seq 2400); do [ "$(cat killed.jsonl 2>/dev/null | wc -l)" -ge 3 ] && break; sleep 0.05; done
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
recorded=$(wc -l < killed.jsonl)
[ "$recorded" -ge 3 ] && [ "$recorded" -lt 40 ] || fail "no run to interrupt halfway: $recorded records"
printf '{"file":"%s/lib/b/20.wav","name":"20.w' "$(pwd -P)" >> killed.jsonl
expect_status 0 "$cli" analyze -j 2 --results killed.jsonl lib
grep -Eqx "orvane-cli: 40 files: $((40 - recorded)) read, 0 unreadable, $recorded skipped; .* of audio in .*" err \
    || { cat err; fail "the resumed run's summary"; }
[ "$(grep -vc '^ ' out)" -eq $((40 - recorded)) ] || { cat out; fail "a recorded file was read again"; }
expect_status 0 "$cli" analyze -j 2 --results whole.jsonl lib
cmp -s <(sort killed.jsonl) <(sort whole.jsonl) \
    || { diff <(sort killed.jsonl | cut -c1-80) <(sort whole.jsonl | cut -c1-80) || true; fail "the resumed records differ from one run's"; }
# Split across machines: three shards at once, each with its own results
# file, given the folder as three machines might name it; together they
# hold exactly the records of the one run, each file in one of them.
PARALLEL_HOME="$work/parallel" parallel --will-cite -j 3 "$cli" analyze -j 1 --shard {1}/3 --results shard{1}.jsonl {2} \
    ::: 1 2 3 :::+ lib ./lib/ "$(pwd -P)/lib" > /dev/null 2> parallel.err || { cat parallel.err; fail "a shard failed"; }
for k in 1 2 3; do [ -s "shard$k.jsonl" ] || fail "shard $k took no file"; done
cmp -s <(sort shard1.jsonl shard2.jsonl shard3.jsonl) <(sort whole.jsonl) || fail "the shards' records are not the one run's"
grep -Eq '^orvane-cli: shard 2/3: [0-9]+ files: ' parallel.err || { cat parallel.err; fail "no shard summary"; }

# A file changed since it was recorded is read again.
cp --remove-destination piece.wav lib/a/01.wav
expect_status 0 "$cli" analyze --results whole.jsonl lib
grep -q "^orvane-cli: 40 files: 1 read, 0 unreadable, 39 skipped; " err || { cat err; fail "a changed file not read again"; }

# check records its verdicts: a file that failed its limits still fails
# the resumed run, which reads nothing.
sox -n -r 48000 -c 2 -b 24 quiet1.wav synth 5 sine 1000 vol -23dB
expect_status 3 "$cli" check --preset ebu-r128 --results verdicts.jsonl quiet1.wav piece.wav
expect_status 3 "$cli" check --preset ebu-r128 --results verdicts.jsonl quiet1.wav piece.wav
grep -q "^orvane-cli: 2 files: 0 read (0 passed, 0 failed), 0 unreadable, 2 skipped (1 passed, 1 failed); " err || { cat err; fail "the recorded verdicts"; }
expect_status 0 "$cli" analyze --results verdicts.jsonl quiet1.wav   # (a verdict is no record of analyze's)
grep -qx "quiet1.wav" out || fail "analyze took check's record"
rm -r lib piece.wav quiet1.wav killed.jsonl whole.jsonl shard?.jsonl verdicts.jsonl parallel.err

# A table a spreadsheet opens: one row per file, quoted so that a name with
# a comma, a quote and a line break stays in its cell, the readings as the
# JSON report gives them, the verdict and each limit, and why a file could
# not be read.
mkdir table
cp tone.wav "table/$(printf 'a,b "c"\nd.wav')"
cp six.wav table/six.wav
: > table/empty.wav
expect_status 1 "$cli" check --preset ebu-r128 --csv table.csv table
cmp -s <(grep -v '^orvane-cli: ' err) /dev/null && [ "$(grep -c '^orvane-cli: ' err)" -eq 2 ] || { cat err; fail "check with a table"; }
expect_status 1 "$cli" analyze --json table
python3 - table.csv "$work/out" "$(pwd -P)/table/" <<'PY'
import csv, json, sys
raw = open(sys.argv[1], "rb").read()
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))
assert raw.count(b"\r\n") == len(rows) == 4, (raw.count(b"\r\n"), rows)
header, body = rows[0], {r[0]: dict(zip(rows[0], r)) for r in rows[1:]}
folder = sys.argv[3]
odd = body[folder + 'a,b "c"\\nd.wav']          # (the name printed, its line break as \n)
assert odd["verdict"] == "FAIL" and odd["True Peak max (<= -1.00 dBTP)"] == "pass", odd
assert float(odd["Integrated (-23.00 LUFS +/- 0.50 LU)"]) > 16, odd
assert body[folder + "empty.wav"]["error"] == "empty file" and body[folder + "empty.wav"]["verdict"] == "", body
for report in (json.loads(l) for l in open(sys.argv[2]) if "sampleRate" in l):
    row = body[report["file"]]
    assert float(row["duration (s)"]) == report["durationSeconds"] and int(row["channels"]) == report["channels"], row
    for key, heading in (("truePeakMax", "True Peak max (dBTP)"), ("integratedLufs", "Integrated LUFS (LUFS)"),
                         ("rms300msMax", "RMS 300 ms max (dBFS)"), ("loudnessRange", "Loudness Range (LU)")):
        assert (row[heading] == "" if report[key] is None else float(row[heading]) == report[key]), (key, row[heading], report[key])
PY
rm -r table table.csv

# What these options take.
for bad in 0/3 4/3 3 1/0 a/b 1/100001; do
    expect_status 2 "$cli" analyze --shard "$bad" tone.wav
    grep -q -- "--shard needs K/N, whole numbers with 1 <= K <= N <= 100000" err || { cat err; fail "--shard '$bad' not refused"; }
done
expect_status 2 "$cli" analyze --album --results r.jsonl tone.wav
grep -q -- "--album and --results exclude each other" err || { cat err; fail "--album with --results"; }
expect_status 2 "$cli" check --preset ebu-r128 --csv tone.wav tone.wav
grep -q -- "--csv would overwrite the input" err || { cat err; fail "--csv over an input"; }
expect_status 2 "$cli" analyze --results t.csv --csv t.csv tone.wav
cp tone.wav notes.txt
expect_status 1 "$cli" analyze --results notes.txt tone.wav
grep -q "notes.txt is not a results file" err && cmp -s notes.txt tone.wav || fail "a file that is no results file was used as one"
rm notes.txt

# It never reads or writes the user's preferences: nothing appears in HOME.
[ -z "$(find "$HOME" -mindepth 1 2>/dev/null)" ] || { find "$HOME"; fail "the tool touched HOME"; }
echo PASS
