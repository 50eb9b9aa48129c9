# Puts a stereo WAV on the track "Test" of an Ardour session, from 0 s and
# without fades (so that every sample plays as written), as
# Ardour's own import leaves it (its Lua interpreter cannot import without
# the GUI): one file a channel in the session's audio folder, a source for
# each, a whole-file region over both, and that region in the track's
# playlist.
#   ardour_region.py SESSION.ardour STEREO.wav
import os, re, subprocess, sys

session_file, wav = sys.argv[1], sys.argv[2]
session = os.path.dirname(os.path.abspath(session_file))
text = open(session_file, encoding='utf-8').read()

folders = os.listdir(os.path.join(session, 'interchange'))
assert len(folders) == 1, folders
audio = os.path.join(session, 'interchange', folders[0], 'audiofiles')
name = os.path.splitext(os.path.basename(wav))[0]
for channel, side in ((1, 'L'), (2, 'R')):
    subprocess.run(['sox', wav, os.path.join(audio, '%s%%%s.wav' % (name, side)), 'remix', str(channel)], check=True)
frames = int(subprocess.run(['soxi', '-s', wav], check=True, capture_output=True, text=True).stdout)
length = 'a%d@a0' % (frames * 282240000 // int(subprocess.run(['soxi', '-r', wav], check=True, capture_output=True, text=True).stdout))

# New objects take ids past the session's counter, which then moves on.
counter = int(re.search(r'id-counter="([0-9]+)"', text).group(1))
left, right, whole, used = counter + 1, counter + 2, counter + 3, counter + 4
text = re.sub(r'id-counter="[0-9]+"', 'id-counter="%d"' % (counter + 10), text, count=1)

sources = ''.join('    <Source name="%s%%%s.wav" type="audio" flags="" id="%d" natural-position="a0" channel="0" origin="" gain="1"/>\n'
                  % (name, side, sid) for side, sid in (('L', left), ('R', right)))
def region(rid, whole_file):
    return ('<Region name="%s" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="%d" import="0" external="0" '
            'sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0" valid-transients="0" start="a0" '
            'length="%s" sync-position="a0" ancestral-start="a0" ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" '
            'tags="" contents="0" envelope-active="0" default-fade-in="0" default-fade-out="0" fade-in-active="0" fade-out-active="0" '
            'scale-amplitude="1" id="%d" type="audio" first-edit="nothing" source-0="%d" source-1="%d" master-source-0="%d" '
            'master-source-1="%d" channels="2"/>' % (name, whole_file, length, rid, left, right, left, right))

assert '<Sources/>' in text and '<Regions/>' in text, "the session already holds regions"
text = text.replace('<Sources/>', '<Sources>\n' + sources + '  </Sources>', 1)
text = text.replace('<Regions/>', '<Regions>\n    ' + region(whole, 1) + '\n  </Regions>', 1)
text, n = re.subn(r'(<Playlist [^>]*name="Test"[^>]*)/>', lambda m: m.group(1) + '>\n      ' + region(used, 0) + '\n    </Playlist>', text, count=1)
assert n == 1, "no empty playlist for the track Test"
open(session_file, 'w', encoding='utf-8').write(text)
