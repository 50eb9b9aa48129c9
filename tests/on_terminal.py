# Runs a command with its standard error on a pseudo-terminal (standard
# output thrown away) and prints what it wrote there, as a Python literal;
# exits with the command's status.
#   on_terminal.py COMMAND [ARG...]
import os, pty, subprocess, sys, select
master, slave = pty.openpty()
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=slave)
os.close(slave)
data = b""
while True:
    r, _, _ = select.select([master], [], [], 0.2)
    if r:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    elif p.poll() is not None:
        break
p.wait()
sys.stdout.write(repr(data.decode("utf-8", "replace")))
sys.exit(p.returncode)
