# Reads the log of one Ardour process run under the debugger (`run`, then
# `thread apply all bt`) and says whether it crashed, and whether Orvane had
# a part in it: Orvane's code on the crashing thread, or on any other thread
# that was doing something of Orvane's when the process died (a host thread
# inside one of Orvane's functions, such as its destructor, or a thread of
# Orvane's own that was not parked in a wait). Orvane's own threads asleep in
# a wait (its message loop, an idle worker) are there in every crash of a
# process that holds the plug-in, and say nothing.
#   ardour_crash.py LOG
#       exit 0: no crash; 3: a crash of Ardour's own (its crashing thread's
#       top frames printed); 1: a crash with Orvane in it (those threads'
#       stacks printed), or one whose crashing thread's stack is missing;
#       2: a signal named in a form this does not know
import re, sys

ORVANE = re.compile(r'Orvane\.(so|vst3|lv2)|OrvaneAudioProcessor|\bOv[A-Z]\w*::|\bjuce::')
# Where a thread sleeps when it has nothing to do (the innermost frame's function).
WAITING = re.compile(r'(__GI_)?_*(poll|ppoll|select|pselect\w*|epoll_wait|futex\w*|__futex_abstimed_wait_common(64)?|'
                     r'syscall|(clock_)?nanosleep|(libc_)?read|pthread_cond_(timed|clock)?wait\w*)')
# Frames of the system's libraries, such as those every thread ends in below
# its own entry function: they say nothing of whose thread it is.
SYSTEM = re.compile(r' from /(usr/)?lib/x86_64-linux-gnu/| at \.\.?/(nptl|sysdeps|misc|malloc|stdlib)/')

def function(frame):
    m = re.match(r'#\d+\s+(?:0x[0-9a-f]+ in )?(\S+)', frame)
    return m.group(1) if m else ''

log = open(sys.argv[1], errors='replace').read()
crash = re.search(r'^(?:Thread (\d+) (?:"[^"]*" )?|Program )received signal (\w+)', log, re.M)
if not crash:
    if 'received signal' in log:
        print("a signal the log names in a form not known here")
        sys.exit(2)
    sys.exit(0)
crashed, signal = crash.group(1) or '1', crash.group(2)

# Every thread's stack, as `thread apply all bt` prints them: a heading, the
# frames, a blank line.
stacks = {}
for block in re.split(r'\n\s*\n', log[crash.end():]):
    m = re.match(r'Thread (\d+) \(', block.lstrip('\n'))
    if m:
        stacks[m.group(1)] = [line for line in block.splitlines() if line.startswith('#')]
if not stacks.get(crashed):
    print("%s on thread %s, whose stack the log does not hold" % (signal, crashed))
    sys.exit(1)

def involved(number, frames):
    if not any(ORVANE.search(f) for f in frames):
        return False
    if number == crashed:
        return True
    entry = [f for f in frames if not SYSTEM.search(f)]
    own = bool(entry) and ORVANE.search(entry[-1])
    return not (own and WAITING.fullmatch(function(frames[0])))

orvane = [n for n, frames in stacks.items() if involved(n, frames)]
if orvane:
    print("%s on thread %s, with Orvane at work on thread%s %s" % (signal, crashed, 's' if len(orvane) > 1 else '', ', '.join(orvane)))
    for n in ([crashed] if crashed not in orvane else []) + orvane:
        print("Thread %s%s:" % (n, ' (crashed)' if n == crashed else ''))
        print('\n'.join(stacks[n][:25 if n in orvane else 6]))
    sys.exit(1)
print("%s on thread %s (%d threads read, none doing anything of Orvane's)" % (signal, crashed, len(stacks)))
print('\n'.join(stacks[crashed][:8]))
sys.exit(3)
