# Reads and writes Orvane's own state inside an Ardour session's LV2 plug-in
# state (state.ttl): the framework's text form of a binary block (its length,
# a dot, then six bits a character, least significant first), holding the
# framework's XML block (a magic number, the text's size, the text).
#   ardour_state.py get STATE.ttl              prints the XML
#   ardour_state.py set STATE.ttl NAME=VALUE... sets attributes of the XML
import re, struct, sys

ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
MAGIC = 0x21324356
PATTERN = re.compile(r'(<urn:orvane:orvane:StateString> ")([0-9]+)\.([^"]*)(")')

def decode(size, chars):
    n = 0
    for i, c in enumerate(chars):
        n |= ALPHABET.index(c) << (6 * i)
    return (n & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), 'little')

def encode(data):
    n = int.from_bytes(data, 'little')
    count = (len(data) * 8 + 5) // 6
    return "%d.%s" % (len(data), "".join(ALPHABET[(n >> (6 * i)) & 63] for i in range(count)))

def xml_of(data):
    magic, size = struct.unpack('<iI', data[:8])
    assert magic == MAGIC, "not the framework's XML block"
    return data[8:8 + size].rstrip(b'\0').decode('utf-8')

def block_of(xml):
    text = xml.encode('utf-8') + b'\0'
    return struct.pack('<iI', MAGIC, len(text) - 1) + text

command, path = sys.argv[1], sys.argv[2]
ttl = open(path, encoding='utf-8').read()
m = PATTERN.search(ttl)
assert m, "no Orvane state in " + path
xml = xml_of(decode(m.group(2), m.group(3)))
if command == 'get':
    print(xml)
else:
    for assignment in sys.argv[3:]:
        name, value = assignment.split('=', 1)
        value = value.replace('&', '&amp;').replace('"', '&quot;').replace('<', '&lt;')
        if re.search(r'\b%s="[^"]*"' % name, xml):
            xml = re.sub(r'\b%s="[^"]*"' % name, '%s="%s"' % (name, value), xml)
        else:
            xml = xml.replace('/>', ' %s="%s"/>' % (name, value), 1)
    ttl = ttl[:m.start()] + m.group(1) + encode(block_of(xml)) + m.group(4) + ttl[m.end():]
    open(path, 'w', encoding='utf-8').write(ttl)
