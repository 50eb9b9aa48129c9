# Reads and writes Orvane's own state where an Ardour session keeps it: the
# framework's XML block (a magic number, the text's size, the text), held
#  - for the LV2 plug-in in its state.ttl, in the framework's text form of a
#    binary block (its length, a dot, then six bits a character, least
#    significant first);
#  - for the VST3 plug-in in the session file, as the <chunk> of the Orvane
#    processor: base64 of a VST3 preset (a header whose last field is where
#    its list of chunks starts, the chunks, the list of id, offset, size),
#    whose component chunk begins with the XML block.
#   ardour_state.py get STATE.ttl|SESSION.ardour               prints the XML
#   ardour_state.py set STATE.ttl|SESSION.ardour NAME=VALUE... sets attributes of the XML
import base64, re, struct, sys

ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
MAGIC = 0x21324356

def xml_of(data):
    magic, size = struct.unpack('<iI', data[:8])
    assert magic == MAGIC, "not the framework's XML block"
    return data[8:8 + size].rstrip(b'\0').decode('utf-8'), data[8 + size:]

def block_of(xml, rest):
    text = xml.encode('utf-8')
    return struct.pack('<iI', MAGIC, len(text)) + text + rest

class Lv2Text:
    PATTERN = re.compile(r'(<urn:orvane:orvane:StateString> ")([0-9]+)\.([^"]*)(")')

    def decode(self, m):
        size, chars, n = int(m.group(2)), m.group(3), 0
        for i, c in enumerate(chars):
            n |= ALPHABET.index(c) << (6 * i)
        return (n & ((1 << (8 * size)) - 1)).to_bytes(size, 'little')

    def encode(self, m, data):
        n = int.from_bytes(data, 'little')
        count = (len(data) * 8 + 5) // 6
        return m.group(1) + "%d.%s" % (len(data), "".join(ALPHABET[(n >> (6 * i)) & 63] for i in range(count))) + m.group(4)

class Vst3Chunk:
    PATTERN = re.compile(r'(<Processor [^>]*name="Orvane"[^>]*type="vst3".*?<chunk>)([^<]*)(</chunk>)', re.S)
    HEADER = 48  # "VST3", version, class id (32 characters), list offset

    def preset(self, m):
        data = base64.b64decode(m.group(2))
        assert data[:4] == b'VST3', "not a VST3 preset"
        at = struct.unpack('<q', data[40:48])[0]
        assert data[at:at + 4] == b'List'
        entries = [struct.unpack('<4sqq', data[at + 8 + 20 * i:at + 28 + 20 * i])
                   for i in range(struct.unpack('<i', data[at + 4:at + 8])[0])]
        return data, {name: data[off:off + size] for name, off, size in entries}, [e[0] for e in entries]

    def decode(self, m):
        return self.preset(m)[1][b'Comp']

    def encode(self, m, component):
        data, chunks, order = self.preset(m)
        chunks[b'Comp'] = component
        body, entries, off = b'', b'', self.HEADER
        for name in order:
            body += chunks[name]
            entries += struct.pack('<4sqq', name, off, len(chunks[name]))
            off += len(chunks[name])
        data = data[:40] + struct.pack('<q', off) + body + b'List' + struct.pack('<i', len(order)) + entries
        return m.group(1) + base64.b64encode(data).decode('ascii') + m.group(3)

command, path = sys.argv[1], sys.argv[2]
form = Vst3Chunk() if path.endswith('.ardour') else Lv2Text()
text = open(path, encoding='utf-8').read()
m = form.PATTERN.search(text)
assert m, "no Orvane state in " + path
xml, rest = xml_of(form.decode(m))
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
    text = text[:m.start()] + form.encode(m, block_of(xml, rest)) + text[m.end():]
    open(path, 'w', encoding='utf-8').write(text)
