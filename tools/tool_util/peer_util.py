"""What the scripted Python peers share: their local socket names, their script lines, the
loop that runs the steps, and a pcap file of whole messages for tshark."""

import os
import socket
import struct
import sys
import time

# tshark reads a capture of this link type (the first user type) with the dissector named in
# "-o uat:user_dlts:..." (see user_dlt_option).
USER_DLT = 147


def user_dlt_option(proto):
    return 'uat:user_dlts:"User 0 (DLT=147)","%s","0","","0",""' % proto


def local_name(name):
    """Framework local sockets are abstract and scoped by the platform root, as the platform
    layer scopes them."""
    root = os.environ.get("PLATFORM_ROOT", "")
    return "\0" + (root + ":" + name if root else name)


def connect_local(name, kind=socket.SOCK_STREAM):
    s = socket.socket(socket.AF_UNIX, kind)
    try:
        s.connect(local_name(name))
    except OSError:
        s.close()
        raise
    return s


def accept_local(name, kind, timeout, announce):
    """Listens on the local socket, calls announce() once it listens, takes one connection."""
    srv = socket.socket(socket.AF_UNIX, kind)
    try:
        srv.bind(local_name(name))
        srv.listen(1)
        announce()
        srv.settimeout(timeout)
        s, _ = srv.accept()
    finally:
        srv.close()
    s.settimeout(None)
    return s


class Capture:
    """A pcap file with one record per message (nothing is written without a path)."""

    def __init__(self, path):
        self.f = open(path, "wb") if path else None
        if self.f:
            self.f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, USER_DLT))
            self.f.flush()

    def add(self, data):
        if self.f:
            t = time.time()
            self.f.write(struct.pack("<IIII", int(t), int((t % 1) * 1e6), len(data), len(data)) + data)
            self.f.flush()


def tokens_of(line):
    line = line.split("#", 1)[0].strip()
    return line.split() if line else []


def script_lines(path, steps):
    """(where, words) for each step: the script file's lines ('-': standard input), then the
    arguments."""
    lines = []
    if path:
        src = sys.stdin if path == "-" else open(path)
        for i, line in enumerate(src, 1):
            w = tokens_of(line)
            if w:
                lines.append(("%s:%d" % (path, i), w))
    for i, s in enumerate(steps, 1):
        w = tokens_of(s)
        if w:
            lines.append(("argument %d" % i, w))
    return lines


def run_steps(lines, step, log, errors):
    """Runs each step; the first that raises one of errors prints the FAIL line. True when
    all passed."""
    for where, words in lines:
        try:
            step(words)
        except errors as e:
            log("FAIL %s: %s: %s" % (where, " ".join(words), e))
            return False
    return True


class Inbox:
    """What a peer has received and not yet taken, in arrival order. The peer sets queue,
    closed and timeout (seconds) and gives _read(wait), which reads what arrives within wait
    seconds into queue (or sets closed)."""

    def take(self, pred, timeout=None):
        """The first queued or arriving message pred accepts, or None when the time is up or
        the link closed."""
        end = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            for i, m in enumerate(self.queue):
                if pred(m):
                    return self.queue.pop(i)
            left = end - time.monotonic()
            if self.closed or left <= 0:
                return None
            self._read(left)

    def drain(self, seconds):
        """Reads for that long, queueing what comes."""
        end = time.monotonic() + seconds
        while not self.closed and time.monotonic() < end:
            self._read(end - time.monotonic())
