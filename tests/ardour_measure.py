# The DAW test's signal and its measures. The signal: two seconds at 48 kHz,
# a different one on each channel, so that a channel swapped, copied or lost
# shows: on the left a 1 kHz sine at 0.25 and a click of 0.9 at 1 s, on the
# right a 1.5 kHz sine at 0.2 and a click of -0.9 at 1.25 s; neither sine
# starts at zero, so that the very first sample tells its gain. An export is
# measured as 32-bit float stereo, the signal times a gain, every sample of
# both channels from the first: the plug-in glides (20 ms) only when its Gain
# changes, prepareToPlay takes the Gain as it stands without a glide, and the
# session has been running a second when the export starts, so the gain must
# be exact from the export's first sample.
#   ardour_measure.py write SIGNAL.wav
#       writes the signal, 32-bit float stereo
#   ardour_measure.py EXPORT.wav GAIN_DB
#       the gain held from the first sample: every sample within 1e-5
#   ardour_measure.py EXPORT.wav ramp FROM_DB TO_DB START_S END_S TOLERANCE_DB
#       the gain automated from FROM_DB to TO_DB, linear in dB between the
#       two times: exact from the first sample until a block (25 ms) before
#       the ramp, where the host may start it, and from 50 ms after it (a
#       block and the plug-in's 20 ms smoothing); within TOLERANCE_DB between
#       (where the signal is not near zero)
import math, struct, sys

RATE, FRAMES = 48000, 96000
NAMES = ('left', 'right')
# Per channel: sine frequency, amplitude and phase, the click's sample and value.
CHANNELS = ((1000.0, 0.25, 1.0, RATE, 0.9),
            (1500.0, 0.2, 2.0, RATE * 5 // 4, -0.9))

def signal(c, i):
    frequency, amplitude, phase, click, value = CHANNELS[c]
    return value if i == click else amplitude * math.sin(2 * math.pi * frequency * i / RATE + phase)

def read_float_wav(path):
    data = open(path, 'rb').read()
    assert data[:4] == b'RIFF' and data[8:12] == b'WAVE'
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos+4], struct.unpack('<I', data[pos+4:pos+8])[0]
        body = data[pos+8:pos+8+size]
        if cid == b'fmt ':
            tag, ch, rate = struct.unpack('<HHI', body[:8])
            fmt = (tag, ch, rate, struct.unpack('<H', body[14:16])[0])
        elif cid == b'data':
            return fmt, struct.unpack('<%df' % (len(body) // 4), body)
        pos += 8 + size + (size & 1)
    raise SystemExit('no data chunk')

if sys.argv[1] == 'write':
    samples = b''.join(struct.pack('<ff', signal(0, i), signal(1, i)) for i in range(FRAMES))
    fmt = struct.pack('<HHIIHHH', 3, 2, RATE, RATE * 8, 8, 32, 0)
    with open(sys.argv[2], 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 4 + 8 + len(fmt) + 8 + len(samples)) + b'WAVE')
        f.write(b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(samples)) + samples)
    sys.exit(0)

(tag, ch, rate, bits), s = read_float_wav(sys.argv[1])
assert bits == 32 and ch == 2 and rate == RATE, (tag, ch, rate, bits)
frames = len(s) // ch

if sys.argv[2] == 'ramp':
    low, high, t0, t1, tolerance = (float(v) for v in sys.argv[3:8])
    early, settle = 0.025, 0.05
    def gain_db(i):
        t = i / rate
        return low if t <= t0 else high if t >= t1 else low + (high - low) * (t - t0) / (t1 - t0)
else:
    held = float(sys.argv[2])
    t0 = t1 = early = settle = tolerance = 0.0
    gain_db = lambda i: held

ok = frames == FRAMES
print("%d frames (want %d)" % (frames, FRAMES))
for c in range(ch):
    exact, onRamp, first, last, wrong, other = 0.0, 0.0, None, None, 0, True
    for i in range(min(frames, FRAMES)):
        got, gain = s[i * ch + c], 10 ** (gain_db(i) / 20)
        want = signal(c, i) * gain
        t = i / rate
        if t <= t0 - early or t >= t1 + settle:
            error = abs(got - want)
            exact = max(exact, error)
            if error >= 1e-5:
                first = i if first is None else first
                last, wrong = i, wrong + 1
            # (Whether the channel holds the other one's signal instead.)
            other = other and abs(got - signal(1 - c, i) * gain) < 1e-5
        elif abs(signal(c, i)) > 0.05:
            onRamp = max(onRamp, abs(20 * math.log10(abs(got / want))) if got else math.inf)
    _, _, _, click, value = CHANNELS[c]
    got = s[click * ch + c] if frames > click else 0.0
    want = value * 10 ** (gain_db(click) / 20)
    good = exact < 1e-5 and onRamp <= tolerance and got * want > 0 and abs(20 * math.log10(got / want)) <= max(tolerance, 1e-5)
    print("%s: largest error %.2e off the ramp, %.4f dB on it, click %.6f (want %.6f)"
          % (NAMES[c], exact, onRamp, got, want))
    if first is not None:
        at, want = s[first * ch + c], signal(c, first) * 10 ** (gain_db(first) / 20)
        print("  %s: %d samples wrong, from sample %d (%.4f s) to %d (%.4f s); the first %.6f, want %.6f%s"
              % (NAMES[c], wrong, first, first / rate, last, last / rate, at, want,
                 ", %.3f dB off" % (20 * math.log10(abs(at / want))) if at and want else ""))
    if other and exact >= 1e-5:
        print("  %s holds the %s channel's signal" % (NAMES[c], NAMES[1 - c]))
    ok = ok and good
sys.exit(0 if ok else 1)
