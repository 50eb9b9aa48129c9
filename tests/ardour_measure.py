# The DAW test's signal and its measures. The signal: two seconds at 48 kHz,
# a 1 kHz sine at 0.25 and one sample at 0.9 at 1 s, on both channels. An
# export is measured as 32-bit float stereo, the signal times a gain, every
# sample from 0.1 s on (past the first gain ramp).
#   ardour_measure.py write SIGNAL.wav
#       writes the signal, 32-bit float stereo
#   ardour_measure.py EXPORT.wav GAIN_DB
#       the gain held: every sample within 1e-5, the click at its sample
#   ardour_measure.py EXPORT.wav ramp FROM_DB TO_DB START_S END_S TOLERANCE_DB
#       the gain automated from FROM_DB to TO_DB, linear in dB between the
#       two times: exact until a block (25 ms) before the ramp, where the
#       host may start it, and from 50 ms after it (a block and the plug-in's
#       20 ms smoothing); within TOLERANCE_DB between (where the sine is not
#       near zero)
import math, struct, sys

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

def signal(i, rate=48000):
    return 0.9 if i == rate else 0.25 * math.sin(2 * math.pi * 1000 * i / rate)

if sys.argv[1] == 'write':
    rate, frames = 48000, 96000
    samples = b''.join(struct.pack('<ff', signal(i), signal(i)) for i in range(frames))
    fmt = struct.pack('<HHIIHHH', 3, 2, rate, rate * 8, 8, 32, 0)
    with open(sys.argv[2], 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 4 + 8 + len(fmt) + 8 + len(samples)) + b'WAVE')
        f.write(b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(samples)) + samples)
    sys.exit(0)

(tag, ch, rate, bits), s = read_float_wav(sys.argv[1])
assert bits == 32 and ch == 2, (tag, ch, rate, bits)
frames = len(s) // ch

if sys.argv[2] == 'ramp':
    low, high, t0, t1, tolerance = (float(v) for v in sys.argv[3:8])
    early, settle = 0.025, 0.05
    def gain_db(i):
        t = i / rate
        return low if t <= t0 else high if t >= t1 else low + (high - low) * (t - t0) / (t1 - t0)
else:
    low = high = float(sys.argv[2])
    t0 = t1 = 0.0
    early = settle = 0.0
    tolerance = 0.0
    gain_db = lambda i: low

exact, onRamp = 0.0, 0.0
for i in range(int(0.1 * rate), frames):
    want = signal(i, rate) * 10 ** (gain_db(i) / 20)
    t = i / rate
    for c in range(ch):
        got = s[i * ch + c]
        if t <= t0 - early or t >= t1 + settle:
            exact = max(exact, abs(got - want))
        elif abs(signal(i, rate)) > 0.05:
            onRamp = max(onRamp, abs(20 * math.log10(abs(got / want))))

click, wantClick = s[rate * ch], 0.9 * 10 ** (gain_db(rate) / 20)
print("frames %d, click %.6f (want %.6f), largest error %.2e off the ramp, %.4f dB on it" % (frames, click, wantClick, exact, onRamp))
ok = frames == 2 * rate and exact < 1e-5 and onRamp <= tolerance and abs(20 * math.log10(click / wantClick)) <= max(tolerance, 1e-5)
sys.exit(0 if ok else 1)
