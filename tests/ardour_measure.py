# Measures an export of the DAW test: 32-bit float stereo, two seconds of
# the test signal (a 1 kHz sine at 0.25, one sample at 0.9 at 1 s) times the
# given gain in dB, every sample from 0.1 s on (past the gain ramp).
#   ardour_measure.py EXPORT.wav GAIN_DB
import math, struct, sys

def read_float_wav(path):
    data = open(path, 'rb').read()
    assert data[:4] == b'RIFF' and data[8:12] == b'WAVE'
    pos, fmt, frames = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos+4], struct.unpack('<I', data[pos+4:pos+8])[0]
        body = data[pos+8:pos+8+size]
        if cid == b'fmt ':
            tag, ch, rate = struct.unpack('<HHI', body[:8]); bits = struct.unpack('<H', body[14:16])[0]
            fmt = (tag, ch, rate, bits)
        elif cid == b'data':
            samples = struct.unpack('<%df' % (len(body) // 4), body)
            return fmt, samples
        pos += 8 + size + (size & 1)
    raise SystemExit('no data chunk')

fmt, s = read_float_wav(sys.argv[1])
gain_db = float(sys.argv[2])
tag, ch, rate, bits = fmt
assert bits == 32 and ch == 2, fmt
n = len(s) // ch
g = 10 ** (gain_db / 20)
worst = 0.0
for i in range(int(0.1 * rate), n):
    want = 0.9 if i == rate else 0.25 * math.sin(2 * math.pi * 1000 * i / rate)
    for c in range(ch):
        worst = max(worst, abs(s[i * ch + c] - g * want))
click = s[rate * ch]
print("frames %d rate %d click %.6f (want %.6f) worst error %.2e" % (n, rate, click, g * 0.9, worst))
ok = n == 2 * rate and abs(click - g * 0.9) < 1e-5 and worst < 1e-5
sys.exit(0 if ok else 1)
