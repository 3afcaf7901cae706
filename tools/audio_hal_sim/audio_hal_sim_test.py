#!/usr/bin/env python3
"""Tests of audio_hal_sim against a stand-in for the daemon's PCM socket: the samples are
checked against sines computed here, the pace against the scaled clock, and the stall,
close and reconnect requests by what the listener sees."""

import math
import os
import select
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.path.join(HERE, "audio_hal_sim.py")
RATE = 44100
LIMIT = 20  # seconds, real: the bound of every wait


def wait_for(cond, limit=LIMIT, what="condition"):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        v = cond()
        if v:
            return v
        time.sleep(0.01)
    raise AssertionError("timed out waiting for " + what)


def sine(freqs, level, n):
    if not freqs:
        return 0
    a = level * 32767.0 / len(freqs)
    return max(-32768, min(32767, int(round(a * sum(math.sin(2 * math.pi * f * n / RATE) for f in freqs)))))


def samples(data):
    n = len(data) // 4
    v = struct.unpack("<%dh" % (2 * n), data[:4 * n])
    return v[0::2], v[1::2]


def power(x, f):
    """Goertzel power of frequency f in the samples x, normalised by their count."""
    k = 2 * math.cos(2 * math.pi * f / RATE)
    s1 = s2 = 0.0
    for v in x:
        s1, s2 = v + k * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (len(x) ** 2)


class PcmListener:
    """The daemon's side: listens on <root>/data/inc_data_path, keeps each connection's
    bytes with the real time each read arrived, and can close a connection."""

    def __init__(self, root, start=True):
        self.path = os.path.join(root, "data", "inc_data_path")
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        self.conns = []  # [bytearray, [(t, total)], open, socket]
        self.lock = threading.Lock()
        self.stop = False
        self.srv = None
        if start:
            self.listen()

    def listen(self):
        self.srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.srv.bind(self.path)
        self.srv.listen(3)
        self.th = threading.Thread(target=self.loop, daemon=True)
        self.th.start()

    def loop(self):
        socks = {}
        while not self.stop:
            r, _, _ = select.select([self.srv] + list(socks), [], [], 0.05)
            for s in r:
                if s is self.srv:
                    c, _ = self.srv.accept()
                    with self.lock:
                        self.conns.append([bytearray(), [], True, c])
                        socks[c] = len(self.conns) - 1
                    continue
                i = socks[s]
                try:
                    d = s.recv(65536)
                except OSError:
                    d = b""
                with self.lock:
                    if d:
                        self.conns[i][0] += d
                        self.conns[i][1].append((time.monotonic(), len(self.conns[i][0])))
                    else:
                        self.conns[i][2] = False
                        del socks[s]
                        s.close()
        for s in socks:
            s.close()

    def count(self, i=0):
        with self.lock:
            return len(self.conns[i][0]) if i < len(self.conns) else 0

    def data(self, i=0):
        with self.lock:
            return bytes(self.conns[i][0])

    def reads(self, i=0):
        with self.lock:
            return list(self.conns[i][1])

    def is_open(self, i):
        with self.lock:
            return self.conns[i][2]

    def drop(self, i):
        """The daemon closes its end."""
        with self.lock:
            s = self.conns[i][3]
        s.shutdown(socket.SHUT_RDWR)

    def close(self):
        self.stop = True
        if self.srv:
            self.th.join()
            self.srv.close()


class Sim:
    def __init__(self, root, args, scale="1", stdin=True):
        env = dict(os.environ, PLATFORM_ROOT=root, PLATFORM_TIME_SCALE=scale)
        self.log = os.path.join(root, "hal-%d.log" % id(self))
        self.p = subprocess.Popen([sys.executable, SIM, "--log", self.log] + args, env=env,
                                  stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = []
        self.t = threading.Thread(target=self._read, daemon=True)
        self.t.start()

    def _read(self):
        for l in self.p.stdout:
            self.lines.append(l.decode().rstrip("\n"))

    def send(self, line):
        self.p.stdin.write((line + "\n").encode())
        self.p.stdin.flush()

    def said(self, text, limit=LIMIT):
        return wait_for(lambda: any(l.startswith(text) for l in self.lines), limit, repr(text))

    def finish(self, limit=LIMIT):
        try:
            self.p.wait(limit)
        finally:
            if self.p.poll() is None:
                self.p.kill()
                self.p.wait()
        self.t.join(5)
        self.err = self.p.stderr.read().decode()
        for f in (self.p.stdin, self.p.stdout, self.p.stderr):
            if f:
                f.close()
        return self.p.returncode

    def log_text(self):
        with open(self.log) as f:
            return f.read()


class AudioHalSim(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="audio_hal_sim.")
        self.sims = []
        self.pcm = None

    def tearDown(self):
        for s in self.sims:
            if s.p.poll() is None:
                s.p.kill()
                s.p.wait()
        if self.pcm:
            self.pcm.close()

    def sim(self, args, **kw):
        s = Sim(self.root, args, **kw)
        self.sims.append(s)
        return s

    def test_tone_at_the_clock_pace(self):
        self.pcm = PcmListener(self.root)
        scale = 4.0
        s = self.sim(["--tone", "1000", "--seconds", "2", "--buffer-frames", "441"], scale="4")
        self.assertEqual(s.finish(), 0, s.err if hasattr(s, "err") else "")
        d = self.pcm.data()
        self.assertEqual(len(d), 2 * RATE * 4)
        left, right = samples(d)
        for n in (0, 1, 11, 441, 44099, 88199):
            self.assertEqual(left[n], sine([1000], 0.5, n), n)
            self.assertEqual(right[n], left[n], n)
        self.assertGreater(power(left[:4410], 1000), 1000 * power(left[:4410], 1500))
        # Never ahead of the scaled clock by more than one buffer, and the whole run takes
        # at least the two clock seconds less one buffer.
        reads = self.pcm.reads()
        t0 = reads[0][0]
        for t, total in reads:
            self.assertLessEqual(total / 4, (t - t0) * scale * RATE + 2 * 441, (t - t0, total))
        self.assertGreaterEqual(reads[-1][0] - t0, (2.0 - 441 / RATE) / scale - 0.02)
        self.assertIn("wrote frames 0-440 (1764 bytes), 441 in all", s.log_text())
        self.assertIn("end of audio after 88200 frames", s.log_text())
        self.assertTrue(wait_for(lambda: not self.pcm.is_open(0), what="the close at the end"))

    def test_mix_of_tones_per_channel(self):
        self.pcm = PcmListener(self.root)
        s = self.sim(["--tone", "440,1000", "--right", "3000", "--level", "0.8", "--seconds", "0.2"],
                     scale="10")
        self.assertEqual(s.finish(), 0)
        left, right = samples(self.pcm.data())
        self.assertEqual(len(left), 8820)
        for n in (0, 5, 100, 8819):
            self.assertEqual(left[n], sine([440, 1000], 0.8, n))
            self.assertEqual(right[n], sine([3000], 0.8, n))
        w = left[:4410]
        self.assertGreater(power(w, 440), 100 * power(w, 3000))
        self.assertGreater(power(w, 1000), 100 * power(w, 3000))
        self.assertGreater(power(right[:4410], 3000), 100 * power(right[:4410], 1000))

    def test_wav_file_as_it_is(self):
        self.pcm = PcmListener(self.root)
        path = os.path.join(self.root, "in.wav")
        import random
        rnd = random.Random(7)
        pcm = b"".join(struct.pack("<hh", rnd.randint(-32768, 32767), rnd.randint(-32768, 32767))
                       for _ in range(10000))
        with wave.open(path, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(pcm)
        copy = os.path.join(self.root, "copy.raw")
        s = self.sim(["--wav", path, "--copy", copy], scale="20")
        self.assertEqual(s.finish(), 0)
        self.assertEqual(self.pcm.data(), pcm)
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), pcm)
        self.assertIn("end 10000", s.lines)

    def test_stall_close_and_reconnect(self):
        self.pcm = PcmListener(self.root)
        s = self.sim(["--tone", "700", "--buffer-frames", "256"], scale="2")
        s.said("connected 1")
        wait_for(lambda: self.pcm.count() > 4 * 4410, what="audio before the stall")
        s.send("stall")
        s.said("ok stall")
        # Every buffer the HAL logged before the stall arrives; then nothing while it lasts.
        logged = int(re.findall(r"wrote frames \d+-\d+ \(\d+ bytes\), (\d+) in all", s.log_text())[-1]) * 4
        wait_for(lambda: self.pcm.count() == logged, what="the buffers written before the stall")
        held = self.pcm.count()
        writes = s.log_text().count("wrote frames")
        # Two status round trips through the HAL's loop while it stays stalled: it writes nothing
        # more, and nothing more arrives.
        for n in (1, 2):
            s.send("status")
            wait_for(lambda: sum(l.startswith("status connected stalled") for l in s.lines) == n,
                     what="status answer %d while stalled" % n)
        self.assertEqual(s.log_text().count("wrote frames"), writes)
        self.assertEqual(self.pcm.count(), held)
        s.send("resume")
        s.said("ok resume")
        wait_for(lambda: self.pcm.count() > held + 4 * 2048, what="audio after the resume")
        s.send("close")
        s.said("closed request")
        wait_for(lambda: not self.pcm.is_open(0), what="the listener to see the close")
        s.send("reconnect 50")
        s.said("connected 2")
        wait_for(lambda: self.pcm.count(1) > 4 * 4410, what="audio on the new connection")
        # A stall with a time ends by itself.
        s.send("stall 200")
        wait_for(lambda: s.log_text().count(" resume\n") == 2, what="the timed stall to end")
        s.send("status")
        s.said("status connected playing")
        s.send("quit")
        self.assertEqual(s.finish(), 0)
        # The two connections carry one wave, continued where the first one stopped.
        first, second = self.pcm.data(0), self.pcm.data(1)
        self.assertEqual(len(first) % 1024, 0)
        both = samples(first + second)[0]
        for n in list(range(0, len(both), 997)) + [len(first) // 4 - 1, len(first) // 4]:
            self.assertEqual(both[n], sine([700], 0.5, n), n)
        self.assertIn("done", s.lines[-1])

    def test_peer_close_then_reconnect(self):
        self.pcm = PcmListener(self.root)
        s = self.sim(["--tone", "500", "--on-peer-close", "reconnect"], scale="4")
        s.said("connected 1")
        wait_for(lambda: self.pcm.count() > 4096)
        self.pcm.drop(0)
        s.said("closed by peer")
        s.said("connected 2")
        wait_for(lambda: self.pcm.count(1) > 4096, what="audio after the reconnect")
        self.assertIn("peer closed the socket", s.log_text())
        s.send("quit")
        self.assertEqual(s.finish(), 0)

        # By default the HAL waits for a request after the daemon closed.
        self.pcm.close()
        self.pcm = None
        os.unlink(os.path.join(self.root, "data", "inc_data_path"))
        self.pcm = PcmListener(self.root)
        s = self.sim(["--tone", "500"], scale="4")
        s.said("connected 1")
        self.pcm.drop(0)
        s.said("closed by peer")
        s.send("status")
        s.said("status closed")
        s.send("connect")
        s.said("connected 2")
        s.send("quit")
        self.assertEqual(s.finish(), 0)

    def test_starts_closed_or_stalled(self):
        self.pcm = PcmListener(self.root)
        s = self.sim(["--tone", "1000", "--start-closed"], scale="4")
        wait_for(lambda: os.path.exists(s.log) and "start:" in s.log_text())
        s.send("status")
        s.said("status closed")
        self.assertEqual(len(self.pcm.conns), 0)
        s.send("connect")
        s.said("connected 1")
        wait_for(lambda: self.pcm.count(0) > 4096, what="audio after the connect")
        s.send("quit")
        self.assertEqual(s.finish(), 0)

        s = self.sim(["--tone", "1000", "--start-stalled"], scale="4")
        s.said("connected 1")
        s.send("status")
        s.said("status connected stalled frames=0")
        self.assertEqual(self.pcm.count(1), 0)
        s.send("resume")
        wait_for(lambda: self.pcm.count(1) > 4096, what="audio after the resume")
        s.send("quit")
        self.assertEqual(s.finish(), 0)

    def test_waits_for_the_socket_and_gives_up(self):
        self.pcm = PcmListener(self.root, start=False)
        s = self.sim(["--tone", "1000", "--seconds", "0.1", "--connect-timeout", "20000"], scale="10")
        wait_for(lambda: "connecting to /data/inc_data_path" in s.log_text() if os.path.exists(s.log) else False)
        self.pcm.listen()
        self.assertEqual(s.finish(), 0)
        self.assertEqual(len(self.pcm.data()), 4410 * 4)

        s = self.sim(["--path", "/data/none", "--connect-timeout", "200"])
        self.assertEqual(s.finish(), 1)
        self.assertTrue(any(l.startswith("error cannot connect") for l in s.lines), s.lines)

    def test_control_socket(self):
        self.pcm = PcmListener(self.root)
        s = self.sim(["--tone", "1000", "--no-stdin", "--control", "/hal.ctl"], stdin=False)
        s.said("connected 1")
        ctl = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        wait_for(lambda: os.path.exists(os.path.join(self.root, "hal.ctl")))
        ctl.connect(os.path.join(self.root, "hal.ctl"))
        ctl.sendall(b"stall\nstatus\n")
        s.said("status connected stalled")
        ctl.sendall(b"bogus\n")
        s.said("error unknown command bogus")
        ctl.sendall(b"quit\n")
        self.assertEqual(s.finish(), 0)
        ctl.close()

    def test_bad_input_is_refused(self):
        bad_wav = os.path.join(self.root, "48k.wav")
        with wave.open(bad_wav, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(48000)
            w.writeframes(b"\0" * 400)
        not_wav = os.path.join(self.root, "x.wav")
        with open(not_wav, "wb") as f:
            f.write(b"hello")
        cases = [
            (["--wav", bad_wav], "1", "44100 Hz stereo 16-bit PCM is needed"),
            (["--wav", not_wav], "1", "is not a WAV file"),
            (["--wav", os.path.join(self.root, "missing.wav")], "1", "cannot read"),
            (["--tone", "0"], "1", "frequency"),
            (["--tone", "1000,x"], "1", "bad tone frequency"),
            (["--level", "1.5"], "1", "--level"),
            (["--buffer-frames", "0"], "1", "--buffer-frames"),
            ([], "abc", 'PLATFORM_TIME_SCALE "abc" is not a positive number'),
            ([], "-2", "is not a positive number"),
        ]
        for args, scale, msg in cases:
            s = self.sim(args, scale=scale)
            self.assertEqual(s.finish(), 2, args)
            self.assertIn(msg, s.err, args)


if __name__ == "__main__":
    unittest.main()
