#!/usr/bin/env python3
"""audio_hal_sim: the phone's audio HAL as the Bluetooth daemon's PCM source.

Connects to the daemon's PCM socket ("/data/inc_data_path" under PLATFORM_ROOT), writes
16-bit little-endian stereo PCM at 44.1 kHz (a tone, a mix of tones, or a WAV file) at the
pace of the platform's clock (PLATFORM_TIME_SCALE times real time), and stalls, closes or
reconnects when a control line asks. Standard library only. See README.md.
"""

import argparse
import math
import os
import select
import signal
import socket
import struct
import sys
import time

RATE = 44100
CHANNELS = 2
FRAME_BYTES = 4  # one stereo frame of two 16-bit samples


class Usage(Exception):
    pass


def time_scale(env):
    """PLATFORM_TIME_SCALE as the platform reads it: a positive number up to 1e6, else 1."""
    v = env.get("PLATFORM_TIME_SCALE", "")
    if v == "":
        return 1.0
    try:
        s = float(v)
    except ValueError:
        raise Usage('PLATFORM_TIME_SCALE "%s" is not a positive number' % v)
    if not (s > 0.0) or s > 1e6 or math.isinf(s):
        raise Usage('PLATFORM_TIME_SCALE "%s" is not a positive number' % v)
    return s


def rooted(path, env):
    """The host path of a device path: "/data/x" -> "<root>/data/x"; relative paths unchanged."""
    root = env.get("PLATFORM_ROOT", "") or "/"
    if not path.startswith("/"):
        return path
    root = root.rstrip("/")
    return root + path


def parse_freqs(text):
    out = []
    for w in text.split(","):
        try:
            f = float(w)
        except ValueError:
            raise Usage("bad tone frequency %r" % w)
        if not (0 < f < RATE / 2):
            raise Usage("a tone's frequency lies between 0 and %d Hz: %r" % (RATE // 2, w))
        out.append(f)
    return out


class ToneSource:
    """Sum of sines per channel, whose peak is level (0..1 of full scale); the phase runs
    on with the frame count, so a stall or a reconnect continues the same wave."""

    def __init__(self, left, right, level):
        self.left = left
        self.right = right
        self.level = level

    def _channel(self, freqs, start, count):
        a = self.level * 32767.0 / len(freqs)
        sin = math.sin
        ws = [2.0 * math.pi * f / RATE for f in freqs]
        if len(ws) == 1:
            w = ws[0]
            v = [round(a * sin(w * n)) for n in range(start, start + count)]
        else:
            v = [round(a * sum(sin(w * n) for w in ws)) for n in range(start, start + count)]
        return [max(-32768, min(32767, x)) for x in v]

    def frames(self, start, count):
        left = self._channel(self.left, start, count)
        right = left if self.right == self.left else self._channel(self.right, start, count)
        both = [0] * (2 * count)
        both[0::2] = left
        both[1::2] = right
        return struct.pack("<%dh" % (2 * count), *both)

    def total(self):
        return None


class WavSource:
    """A 16-bit PCM WAV file of 44.1 kHz stereo, played once (or looped)."""

    def __init__(self, path, loop):
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            raise Usage("cannot read %s: %s" % (path, e.strerror))
        if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
            raise Usage("%s is not a WAV file" % path)
        pos, fmt, pcm = 12, None, None
        while pos + 8 <= len(data):
            cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
            body = data[pos + 8:pos + 8 + size]
            if cid == b"fmt ":
                fmt = body
            elif cid == b"data":
                pcm = body
            pos += 8 + size + (size & 1)
        if fmt is None or len(fmt) < 16 or pcm is None:
            raise Usage("%s has no fmt or data chunk" % path)
        tag, ch, rate, _, _, bits = struct.unpack("<HHIIHH", fmt[:16])
        if tag not in (1, 0xFFFE) or ch != CHANNELS or rate != RATE or bits != 16:
            raise Usage("%s is %d Hz, %d channels, %d bits (format %d): 44100 Hz stereo 16-bit PCM "
                        "is needed" % (path, rate, ch, bits, tag))
        self.pcm = pcm[:len(pcm) - len(pcm) % FRAME_BYTES]
        if not self.pcm:
            raise Usage("%s holds no samples" % path)
        self.loop = loop

    def frames(self, start, count):
        n = len(self.pcm) // FRAME_BYTES
        if not self.loop:
            return self.pcm[start * FRAME_BYTES:min(n, start + count) * FRAME_BYTES]
        out = bytearray()
        for i in range(start, start + count):
            j = (i % n) * FRAME_BYTES
            out += self.pcm[j:j + FRAME_BYTES]
        return bytes(out)

    def total(self):
        return None if self.loop else len(self.pcm) // FRAME_BYTES


class Hal:
    def __init__(self, args, env, out=sys.stdout):
        self.scale = time_scale(env)
        self.path = args.path
        self.host_path = rooted(args.path, env)
        self.buffer = args.buffer_frames
        self.out = out
        if args.wav:
            self.src = WavSource(args.wav, args.loop)
        else:
            left = parse_freqs(args.tone)
            right = parse_freqs(args.right) if args.right else left
            if not (0 < args.level <= 1):
                raise Usage("--level lies in (0, 1]")
            self.src = ToneSource(left, right, args.level)
        limit = self.src.total()
        if args.seconds is not None:
            if args.seconds <= 0:
                raise Usage("--seconds must be positive")
            n = int(round(args.seconds * RATE))
            limit = n if limit is None else min(limit, n)
        self.limit = limit  # frames to write in all, None: until told to quit
        self.connect_timeout = args.connect_timeout / 1000.0
        self.on_peer_close = args.on_peer_close
        self.copy = open(args.copy, "wb") if args.copy else None
        self.log_file = open(args.log, "a", buffering=1) if args.log else sys.stderr
        self.t0 = time.monotonic()
        self.sock = None
        self.connections = 0
        self.written = 0  # frames written, whole ones
        self.pending = b""  # bytes of the current buffer not yet taken by the socket
        self.stall_until = None
        self.want_connected = not args.start_closed
        self.stalled = args.start_stalled
        self.reconnect_at = None
        self.connect_deadline = None
        self.pace_base = None  # (clock seconds, frames written then)
        self.quit = False
        self.ended = False
        self.hold = args.hold
        self.stdin_eof = False
        self.pending_first = 0
        self.behind_logged = -1.0

    # ---- time and logging ----

    def real(self):
        return time.monotonic() - self.t0

    def clock(self):
        """Seconds on the platform's clock since the start."""
        return self.real() * self.scale

    def log(self, text):
        self.log_file.write("%10.3f %10.3f %s\n" % (self.real() * 1000.0, self.clock() * 1000.0, text))

    def say(self, text):
        self.out.write(text + "\n")
        self.out.flush()

    # ---- the socket ----

    def try_connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(self.host_path)
        except OSError as e:
            s.close()
            return e
        s.setblocking(False)
        self.sock = s
        self.connections += 1
        self.pending = b""
        self.pace_base = None
        self.connect_deadline = None
        self.log("connected %s (connection %d)" % (self.path, self.connections))
        self.say("connected %d" % self.connections)
        return None

    def disconnect(self, why):
        if self.sock is None:
            return
        self.sock.close()
        self.sock = None
        # A buffer cut short by the close is lost, as with a real write that failed.
        if self.pending:
            self.log("dropped %d unwritten bytes" % len(self.pending))
        self.pending = b""
        self.log("closed (%s) after %d frames" % (why, self.written))
        self.say("closed %s" % why)

    # ---- control ----

    def control(self, line):
        w = line.split()
        if not w or w[0].startswith("#"):
            return
        c, a = w[0], w[1:]
        ms = None
        if a:
            try:
                ms = float(a[0])
            except ValueError:
                ms = -1
            if ms < 0:
                self.log("control: bad time %r in %r" % (a[0], line.strip()))
                self.say("error bad time %s" % a[0])
                return
        if c == "stall":
            self.stalled = True
            self.stall_until = self.clock() + ms / 1000.0 if ms else None
            self.log("stall%s" % (" %g ms" % ms if ms else ""))
        elif c == "resume":
            self.resume()
        elif c == "close":
            self.want_connected = False
            self.reconnect_at = None
            self.disconnect("request")
        elif c == "connect":
            self.want_connected = True
            self.start_connecting(0)
        elif c == "reconnect":
            self.disconnect("request")
            self.want_connected = True
            self.start_connecting(ms or 0)
            self.log("reconnect in %g ms" % (ms or 0))
        elif c == "status":
            self.say("status %s %s frames=%d connections=%d" % (
                "connected" if self.sock else "closed", "stalled" if self.stalled else "playing",
                self.written, self.connections))
        elif c == "quit":
            self.quit = True
        else:
            self.log("control: unknown command %r" % line.strip())
            self.say("error unknown command %s" % c)
            return
        self.say("ok %s" % c)

    def resume(self):
        if self.stalled:
            self.log("resume")
        self.stalled = False
        self.stall_until = None
        # Paced again from now: a HAL back from a stall does not make up the time it lost.
        self.pace_base = None

    def start_connecting(self, delay_ms):
        self.reconnect_at = self.clock() + delay_ms / 1000.0
        self.connect_deadline = None

    # ---- the loop ----

    def due_frames(self):
        """Frames the clock says should have been written by now (since the pace base)."""
        now = self.clock()
        if self.pace_base is None:
            self.pace_base = (now, self.written)
        t, f = self.pace_base
        return f + int((now - t) * RATE)

    def step_write(self):
        """Writes what is due; returns the clock seconds until the next buffer is due."""
        if self.sock is None or self.ended or (self.stalled and not self.pending):
            return None  # a stall lets the buffer under way finish, as a blocked write would
        if not self.pending:
            # A buffer goes out at the start of the time it covers, as a HAL's blocking
            # write hands it over and then waits out its length.
            due = self.due_frames()
            if due - self.written > RATE // 10 and self.real() >= self.behind_logged + 1.0:
                # A socket that takes less than the clock gives, or a slow machine.
                self.behind_logged = self.real()
                self.log("behind the clock by %.0f ms" % ((due - self.written) * 1000.0 / RATE))
            if self.written > due:
                t, f = self.pace_base
                return max(0.0, t + (self.written - f) / RATE - self.clock())
            count = self.buffer
            if self.limit is not None:
                count = min(count, self.limit - self.written)
            data = self.src.frames(self.written, count)
            if not data:
                return None
            self.pending = data
            self.pending_first = self.written
        try:
            n = self.sock.send(self.pending, socket.MSG_NOSIGNAL if hasattr(socket, "MSG_NOSIGNAL") else 0)
        except BlockingIOError:
            return None  # the socket is full: wait until it takes more
        except OSError as e:
            self.peer_closed(e)
            return None
        if self.copy:
            self.copy.write(self.pending[:n])
        self.pending = self.pending[n:]
        if not self.pending:
            done = self.pending_first + self.buffer
            if self.limit is not None:
                done = min(done, self.limit)
            self.written = done
            self.log("wrote frames %d-%d (%d bytes), %d in all" % (
                self.pending_first, done - 1, (done - self.pending_first) * FRAME_BYTES, done))
            if self.limit is not None and self.written >= self.limit:
                self.ended = True
                self.log("end of audio after %d frames (%.3f s)" % (self.written, self.written / RATE))
                self.say("end %d" % self.written)
        return 0.0

    def peer_closed(self, err):
        self.log("peer closed the socket (%s)" % (err.strerror or err))
        self.disconnect("by peer")
        if self.on_peer_close == "reconnect":
            self.start_connecting(0)
        elif self.on_peer_close == "exit":
            self.quit = True
        else:
            self.want_connected = False

    def check_peer(self):
        """A read on our socket sees the peer's close (the daemon never writes)."""
        try:
            d = self.sock.recv(4096)
        except BlockingIOError:
            return
        except OSError as e:
            self.peer_closed(e)
            return
        if d == b"":
            self.peer_closed(OSError(0, "end of stream"))

    def run(self, control_fds):
        self.log("start: %s, scale %g, buffer %d frames, %s" % (
            self.host_path, self.scale, self.buffer,
            "%d frames" % self.limit if self.limit is not None else "until quit"))
        if self.want_connected:
            self.start_connecting(0)
        bufs = {fd: b"" for fd in control_fds}
        while not self.quit:
            now = self.clock()
            if self.stall_until is not None and now >= self.stall_until:
                self.resume()
            if self.sock is None and self.want_connected and self.reconnect_at is not None \
                    and now >= self.reconnect_at:
                if self.connect_deadline is None:
                    self.connect_deadline = self.real() + self.connect_timeout
                    self.log("connecting to %s" % self.path)
                err = self.try_connect()
                if err is not None:
                    if self.real() >= self.connect_deadline:
                        self.log("cannot connect to %s: %s" % (self.path, err.strerror))
                        self.say("error cannot connect: %s" % err.strerror)
                        return 1
                    self.reconnect_at = now + 0.02 * self.scale  # try again 20 ms (real) later
                else:
                    self.reconnect_at = None
            if self.ended and (not self.hold or self.stdin_eof):
                break
            if self.stdin_eof and self.limit is None:
                break
            wait = 0.05  # real seconds: the control lines and the peer's close are looked at
            nxt = self.step_write()
            if nxt is not None:
                wait = min(wait, nxt / self.scale)
            if self.stall_until is not None:
                wait = min(wait, max(0.0, (self.stall_until - self.clock()) / self.scale))
            if self.reconnect_at is not None and self.sock is None:
                wait = min(wait, max(0.0, (self.reconnect_at - self.clock()) / self.scale))
            rd = list(bufs.keys())
            wr = []
            if self.sock is not None:
                rd.append(self.sock.fileno())
                if self.pending:
                    wr.append(self.sock.fileno())
            if nxt == 0.0:
                wait = 0.0
            r, w, _ = select.select(rd, wr, [], wait)
            if self.sock is not None and self.sock.fileno() in r:
                self.check_peer()
            for fd in list(bufs.keys()):
                if fd not in r:
                    continue
                d = os.read(fd, 4096)
                if not d:
                    del bufs[fd]
                    if fd == 0:
                        self.stdin_eof = True
                    continue
                bufs[fd] += d
                while b"\n" in bufs[fd]:
                    line, bufs[fd] = bufs[fd].split(b"\n", 1)
                    self.control(line.decode("utf-8", "replace"))
        self.disconnect("end")
        self.log("done: %d frames (%.3f s) in %d connection(s)" % (
            self.written, self.written / RATE, self.connections))
        self.say("done %d frames %d connections" % (self.written, self.connections))
        if self.copy:
            self.copy.close()
        return 0


def main(argv=None, env=None):
    env = os.environ if env is None else env
    p = argparse.ArgumentParser(prog="audio_hal_sim.py", description=__doc__.split("\n")[0])
    p.add_argument("--path", default="/data/inc_data_path", help="the PCM socket's device path")
    src = p.add_mutually_exclusive_group()
    src.add_argument("--tone", default="1000", help="HZ[,HZ...]: a tone or a mix (default 1000)")
    src.add_argument("--wav", help="a WAV file of 44.1 kHz stereo 16-bit PCM")
    p.add_argument("--right", help="HZ[,HZ...]: other tones for the right channel")
    p.add_argument("--level", type=float, default=0.5, help="peak of the mix, 0..1 of full scale")
    p.add_argument("--loop", action="store_true", help="play the WAV file round and round")
    p.add_argument("--seconds", type=float, help="audio to write in all (clock seconds)")
    p.add_argument("--buffer-frames", type=int, default=512, help="frames per write (default 512)")
    p.add_argument("--connect-timeout", type=float, default=10000, help="real ms to keep trying")
    p.add_argument("--on-peer-close", choices=("wait", "reconnect", "exit"), default="wait")
    p.add_argument("--start-stalled", action="store_true", help="connect but write nothing yet")
    p.add_argument("--start-closed", action="store_true", help="wait for a connect line")
    p.add_argument("--hold", action="store_true", help="stay connected after the audio ends")
    p.add_argument("--control", help="a Unix socket path to listen on for control lines too")
    p.add_argument("--no-stdin", action="store_true", help="read no control lines on standard input")
    p.add_argument("--copy", help="file that receives every byte the socket took")
    p.add_argument("--log", help="log file (default standard error)")
    try:
        args = p.parse_args(argv)
    except SystemExit as e:
        return 2 if e.code else 0
    try:
        if args.buffer_frames < 1 or args.buffer_frames > RATE:
            raise Usage("--buffer-frames lies in 1..%d" % RATE)
        if args.connect_timeout < 0:
            raise Usage("--connect-timeout must not be negative")
        hal = Hal(args, env)
    except Usage as e:
        sys.stderr.write("audio_hal_sim: %s\n" % e)
        return 2
    fds = [] if args.no_stdin else [0]
    ctl = None
    conns = []
    if args.control:
        path = rooted(args.control, env)
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        ctl = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            ctl.bind(path)
        except OSError as e:
            sys.stderr.write("audio_hal_sim: cannot listen on %s: %s\n" % (path, e.strerror))
            return 2
        ctl.listen(4)
        hal.log("control socket %s" % path)
    signal.signal(signal.SIGTERM, lambda *_: setattr(hal, "quit", True))
    if ctl is None:
        return hal.run(fds)
    # Control connections are read through a relay pipe, so the loop sees one fd per
    # source: lines from any client of the control socket land in the same stream.
    rfd, wfd = os.pipe()
    import threading

    def relay():
        while True:
            try:
                c, _ = ctl.accept()
            except OSError:
                return
            conns.append(c)

            def pump(c=c):
                buf = b""
                while True:
                    try:
                        d = c.recv(4096)
                    except OSError:
                        d = b""
                    if not d:
                        c.close()
                        return
                    buf += d
                    while b"\n" in buf:
                        line, buf = buf.split(b"\n", 1)
                        os.write(wfd, line + b"\n")
            threading.Thread(target=pump, daemon=True).start()

    threading.Thread(target=relay, daemon=True).start()
    code = hal.run(fds + [rfd])
    ctl.close()
    try:
        os.unlink(path)
    except OSError:
        pass
    return code


if __name__ == "__main__":
    sys.exit(main())
