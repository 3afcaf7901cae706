#!/usr/bin/env python3
"""Tests of ppp_endpoint: its framing against byte layouts written out by hand and a bitwise
FCS, its option answers in tables, and two endpoints, each with its TUN device in its own
network namespace, joined by a socketpair or a pty pair, with ping across."""

import os
import pty
import select
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ENDPOINT = os.path.join(HERE, "ppp_endpoint.py")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import oracles  # noqa: E402
import ppp_endpoint as pe  # noqa: E402

LIMIT = 15


def bitwise_fcs(data):
    fcs = 0xFFFF
    for b in data:
        fcs ^= b
        for _ in range(8):
            fcs = (fcs >> 1) ^ 0x8408 if fcs & 1 else fcs >> 1
    return fcs ^ 0xFFFF


class Framing(unittest.TestCase):
    def test_fcs_check_value(self):
        # The published check value of this CRC over "123456789".
        self.assertEqual(pe.fcs16(b"123456789") ^ 0xFFFF, 0x906E)
        self.assertEqual(bitwise_fcs(b"123456789"), 0x906E)

    def test_lcp_request_layout(self):
        # Configure-Request, id 1, no options: address, control and every byte below 0x20
        # escaped, the FCS least significant byte first.
        body = bytes.fromhex("ff03c021") + bytes([1, 1, 0, 4])
        fcs = struct.pack("<H", bitwise_fcs(body))
        want = bytearray([0x7E])
        for b in body + fcs:
            want += bytes([0x7D, b ^ 0x20]) if b < 0x20 or b in (0x7D, 0x7E) else bytes([b])
        want.append(0x7E)
        self.assertEqual(pe.encode_frame(pe.PROTO_LCP, bytes([1, 1, 0, 4])), bytes(want))
        self.assertEqual(want[:6], bytes.fromhex("7eff7d23c021"))

    def test_escaping_follows_accm(self):
        payload = bytes([0x00, 0x11, 0x13, 0x1F, 0x20, 0x7D, 0x7E, 0xFF])
        cases = [
            # (accm, bytes that must appear escaped in the frame body)
            (0x00000000, {0x7D, 0x7E}),
            (0x000A0000, {0x11, 0x13, 0x7D, 0x7E}),
            (0xFFFFFFFF, {0x00, 0x11, 0x13, 0x1F, 0x7D, 0x7E}),
        ]
        for accm, escaped in cases:
            with self.subTest(accm=hex(accm)):
                f = pe.encode_frame(pe.PROTO_IP, payload, accm)
                inner = f[1:-1]
                self.assertNotIn(0x7E, inner)
                raw = []
                i = 0
                while i < len(inner):
                    if inner[i] == 0x7D:
                        raw.append((inner[i + 1] ^ 0x20, True))
                        i += 2
                    else:
                        raw.append((inner[i], False))
                        i += 1
                for b, esc in raw[4:4 + len(payload)]:
                    self.assertEqual(esc, b in escaped, hex(b))
                self.assertEqual(pe.Deframer().feed(f), [(pe.PROTO_IP, payload)])

    def test_lcp_ignores_negotiated_accm_and_compression(self):
        f = pe.encode_frame(pe.PROTO_LCP, bytes([9, 1, 0, 4]), accm=0, acfc=True, pfc=True)
        self.assertEqual(f[:6], bytes.fromhex("7eff7d23c021"))

    def test_deframer(self):
        good = pe.encode_frame(pe.PROTO_IPCP, bytes([1, 7, 0, 4]))
        corrupt = bytearray(good)
        corrupt[6] ^= 0x01
        aborted = good[:8] + bytes([0x7D, 0x7E])
        compressed = bytes([0x21]) + b"\x45\x00"
        comp = bytearray([0x7E]) + compressed + struct.pack("<H", bitwise_fcs(compressed))
        comp.append(0x7E)
        cases = [
            ("split across reads", [good[:3], good[3:9], good[9:]], [(pe.PROTO_IPCP, bytes([1, 7, 0, 4]))], 0),
            ("bad FCS dropped", [bytes(corrupt)], [], 1),
            ("abort sequence dropped", [aborted, good], [(pe.PROTO_IPCP, bytes([1, 7, 0, 4]))], 1),
            ("shared flags", [good + good[1:]], [(pe.PROTO_IPCP, bytes([1, 7, 0, 4]))] * 2, 0),
            ("no address, one-byte protocol", [bytes(comp)], [(pe.PROTO_IP, b"\x45\x00")], 0),
            ("too short", [b"\x7e\x01\x02\x7e"], [], 1),
            ("flags only", [b"\x7e\x7e\x7e"], [], 0),
        ]
        for name, chunks, frames, bad in cases:
            with self.subTest(name):
                d = pe.Deframer()
                got = []
                for c in chunks:
                    got += d.feed(c)
                self.assertEqual(got, frames)
                self.assertEqual(d.bad, bad)

    def test_oversized_frame_dropped_and_next_kept(self):
        d = pe.Deframer(limit=64)
        big = pe.encode_frame(pe.PROTO_IP, b"\x45" * 200, 0)
        small = pe.encode_frame(pe.PROTO_IP, b"\x45" * 10, 0)
        self.assertEqual(d.feed(big + small), [(pe.PROTO_IP, b"\x45" * 10)])
        self.assertEqual(d.bad, 1)

    def test_options(self):
        self.assertEqual(pe.parse_options(bytes([1, 4, 5, 0xDC, 5, 6, 1, 2, 3, 4])),
                         [(1, b"\x05\xdc"), (5, b"\x01\x02\x03\x04")])
        for bad in (bytes([1]), bytes([1, 1]), bytes([1, 5, 0, 0])):
            self.assertIsNone(pe.parse_options(bad))
        self.assertEqual(pe.parse_packet(bytes([2, 3, 0, 6, 1, 2, 9, 9])), (2, 3, b"\x01\x02"))
        self.assertIsNone(pe.parse_packet(bytes([2, 3, 0, 9, 1])))


class FakeEndpoint:
    """What the control protocols need of an endpoint, with the frames they send kept."""

    def __init__(self, local="0.0.0.0", peer=None):
        self.mru = 1500
        self.local = pe.address(local)
        self.local_fixed = int(self.local) != 0
        self.peer_addr = pe.address(peer) if peer else None
        self.peer_mru, self.send_accm, self.peer_magic = 1500, 0xFFFFFFFF, 0
        self.echo_interval = 0
        self.sent = []
        self.ended = None
        self.ipcp = self

    def send_frame(self, protocol, payload):
        self.sent.append((protocol, pe.parse_packet(payload)))

    def log(self, msg):
        pass

    def finished(self, why, status=0):
        self.ended = (why, status)

    def open(self):
        pass

    state = None


class Negotiation(unittest.TestCase):
    def test_lcp_answers(self):
        ep = FakeEndpoint()
        lcp = pe.Lcp(ep)
        lcp.open()
        cases = [
            ("known options", [(1, b"\x05\xdc"), (2, b"\0\0\0\0"), (5, b"\x12\x34\x56\x78")], pe.CONF_ACK, None),
            ("authentication rejected", [(3, b"\xc0\x23"), (1, b"\x05\xdc")], pe.CONF_REJ, [(3, b"\xc0\x23")]),
            ("compression rejected", [(7, b""), (8, b"")], pe.CONF_REJ, [(7, b""), (8, b"")]),
            ("bad length rejected", [(1, b"\x05")], pe.CONF_REJ, [(1, b"\x05")]),
            ("tiny MRU", [(1, b"\x00\x10")], pe.CONF_NAK, [(1, b"\x05\xdc")]),
        ]
        for name, opts, code, answer in cases:
            with self.subTest(name):
                got_code, got = lcp.peer_options(opts)
                self.assertEqual(got_code, code)
                self.assertEqual(got, opts if answer is None else answer)

    def test_lcp_looped_back_line(self):
        ep = FakeEndpoint()
        lcp = pe.Lcp(ep)
        lcp.open()
        _, (code, ident, body) = ep.sent[-1]
        old = lcp.magic
        lcp.receive(pe.encode_packet(code, ident, body))
        _, (code, _, body) = ep.sent[-1]
        self.assertEqual(code, pe.CONF_NAK)
        self.assertEqual(body[0], pe.LCP_MAGIC)
        self.assertNotEqual(lcp.magic, old)

    def test_lcp_echo_and_unknown_code(self):
        ep = FakeEndpoint()
        lcp = pe.Lcp(ep)
        lcp.state = lcp.OPENED
        lcp.receive(pe.encode_packet(pe.ECHO_REQ, 42, b"\x01\x02\x03\x04data"))
        self.assertEqual(ep.sent[-1], (pe.PROTO_LCP, (pe.ECHO_REP, 42, struct.pack(">I", lcp.magic) + b"data")))
        pkt = pe.encode_packet(77, 5, b"xyz")
        lcp.receive(pkt)
        self.assertEqual(ep.sent[-1][1][0], pe.CODE_REJ)
        self.assertEqual(ep.sent[-1][1][2], pkt)

    def test_ipcp_answers(self):
        cases = [
            # (our peer setting, address asked, answer code, address in the answer)
            ("172.16.0.2", "0.0.0.0", pe.CONF_NAK, "172.16.0.2"),
            ("172.16.0.2", "10.0.0.9", pe.CONF_NAK, "172.16.0.2"),
            ("172.16.0.2", "172.16.0.2", pe.CONF_ACK, "172.16.0.2"),
            (None, "10.0.0.9", pe.CONF_ACK, "10.0.0.9"),
            (None, "0.0.0.0", pe.CONF_REJ, "0.0.0.0"),
        ]
        for peer, asked, code, addr in cases:
            with self.subTest(peer=peer, asked=asked):
                ip = pe.Ipcp(FakeEndpoint("172.16.0.1", peer))
                got_code, got = ip.peer_options([(pe.IPCP_ADDRESS, pe.address(asked).packed)])
                self.assertEqual(got_code, code)
                self.assertEqual(got, [(pe.IPCP_ADDRESS, pe.address(addr).packed)])
        ip = pe.Ipcp(FakeEndpoint())
        self.assertEqual(ip.peer_options([(2, b"\x00\x2d\x0f\x01")])[0], pe.CONF_REJ)

    def test_ipcp_takes_offered_address_unless_fixed(self):
        for local, want in (("0.0.0.0", "172.16.0.2"), ("10.1.1.1", "10.1.1.1")):
            with self.subTest(local=local):
                ip = pe.Ipcp(FakeEndpoint(local))
                ip.nak_received([(pe.IPCP_ADDRESS, pe.address("172.16.0.2").packed)])
                self.assertEqual(str(ip.local), want)

    def test_unanswered_requests_end_the_link(self):
        ep = FakeEndpoint()
        lcp = pe.Lcp(ep, restart=0.0, max_configure=3)
        lcp.open()
        for _ in range(10):
            lcp.timeout()
        self.assertEqual(ep.ended, ("lcp negotiation timed out", 1))
        self.assertEqual(sum(1 for _, p in ep.sent if p[0] == pe.CONF_REQ), 4)


def _wait_line(proc, text, deadline):
    """Reads the endpoint's log until a line holds text; returns the lines read."""
    lines = []
    fd = proc.stderr.fileno()
    buf = b""
    while time.monotonic() < deadline:
        r, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not r:
            break
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            lines.append(line.decode())
            if text in lines[-1]:
                return lines
    raise AssertionError("no %r from the endpoint in time; log:\n%s" % (text, "\n".join(lines)))


def _rest(proc):
    try:
        out = proc.communicate(timeout=LIMIT)[1]
    except subprocess.TimeoutExpired:
        proc.kill()
        out = proc.communicate()[1]
    return out.decode()


@oracles.need("unshare", "nsenter", "ip", "ping")
class AcrossNamespaces(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        r = subprocess.run(["unshare", "-Urn", "ip", "tuntap", "add", "dev", "probe0", "mode", "tun"],
                           capture_output=True, text=True, timeout=LIMIT)
        if r.returncode != 0:
            raise AssertionError("cannot create a network namespace with a TUN device here "
                                 "(unshare -Urn, /dev/net/tun): %s" % r.stderr.strip())

    def start(self, name, fd, *extra, device=None):
        where = ["--device", device] if device else ["--fd", str(fd)]
        cmd = ["unshare", "-Urn", sys.executable, ENDPOINT, "--name", name] + where + list(extra)
        p = subprocess.Popen(cmd, pass_fds=[fd] if fd is not None else [], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.reap, p)
        return p

    @staticmethod
    def reap(p):
        if p.poll() is None:
            p.kill()
            p.wait(LIMIT)
        p.stderr.close()

    def ping_from(self, proc, addr, count=5):
        return subprocess.run(["nsenter", "--preserve-credentials", "-U", "-n", "-t", str(proc.pid),
                               "ping", "-c", str(count), "-i", "0.2", "-W", "2", "-s", "1200", addr],
                              capture_output=True, text=True, timeout=LIMIT)

    def link(self, transport, *extra_a):
        if transport == "socketpair":
            a, b = socket.socketpair()
            fa, fb = a.detach(), b.detach()
            ea = self.start("A", fa, "--local", "172.16.0.1", "--peer", "172.16.0.2", *extra_a)
            eb = self.start("B", fb)
            os.close(fa)
            os.close(fb)
        else:
            master, slave = pty.openpty()
            path = os.ttyname(slave)
            ea = self.start("A", master, "--local", "172.16.0.1", "--peer", "172.16.0.2", *extra_a)
            eb = self.start("B", None, device=path)
            os.close(master)
            self.addCleanup(os.close, slave)
        return ea, eb

    def test_ping_loses_nothing(self):
        for transport in ("socketpair", "pty"):
            with self.subTest(transport):
                ea, eb = self.link(transport)
                deadline = time.monotonic() + LIMIT
                up_b = _wait_line(eb, "ipcp up", deadline)
                _wait_line(ea, "ipcp up", deadline)
                self.assertIn("B: ipcp up local 172.16.0.2 peer 172.16.0.1 dev ppp0", up_b)
                r = self.ping_from(eb, "172.16.0.1")
                self.assertIn("5 packets transmitted, 5 received, 0% packet loss", r.stdout, r.stdout + r.stderr)
                # A stop on one end terminates the link on both, and each counts what it moved.
                eb.terminate()
                self.assertEqual(eb.wait(LIMIT), 0)
                self.assertEqual(ea.wait(LIMIT), 0)
                log_a, log_b = _rest(ea), _rest(eb)
                self.assertIn("A: link down: terminated by peer", log_a)
                self.assertIn("B: link down: terminated", log_b)
                self.assertIn("A: exit ip in 5 out 5 bad frames 0", log_a)

    def test_helper_form_connects_to_the_framework_socket(self):
        # In A's namespace: a listener on the data socket of dial-up port 0, the endpoint
        # started in the helper's form, and a relay from the accepted connection to a
        # socketpair whose other end is B's line.
        relay = r"""
import os, select, socket, subprocess, sys
fd = int(sys.argv[1])
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind("\0" + os.environ["PLATFORM_ROOT"] + ":qntr.bt.vmkif.9043")
s.listen(1)
ep = subprocess.Popen([sys.executable, sys.argv[2], "--name", "A", "pppd", "172.16.0.1:172.16.0.10",
                       "qntr.bt.vmkif.9043"])
s.settimeout(10)
c, _ = s.accept()
while True:
    r, _, _ = select.select([c, fd], [], [], 10)
    if not r:
        break
    src, dst = (c.fileno(), fd) if c in r else (fd, c.fileno())
    b = os.read(src, 65536)
    if not b:
        break
    os.write(dst, b)
c.close()
sys.exit(ep.wait(10))
"""
        a, b = socket.socketpair()
        fa, fb = a.detach(), b.detach()
        env = dict(os.environ, PLATFORM_ROOT="/tmp/ppp_endpoint_test.%d" % os.getpid())
        pa = subprocess.Popen(["unshare", "-Urn", sys.executable, "-c", relay, str(fa), ENDPOINT],
                              pass_fds=[fa], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.reap, pa)
        eb = self.start("B", fb)
        os.close(fa)
        os.close(fb)
        deadline = time.monotonic() + LIMIT
        _wait_line(pa, "A: ipcp up local 172.16.0.1 peer 172.16.0.10", deadline)
        _wait_line(eb, "B: ipcp up local 172.16.0.10 peer 172.16.0.1", deadline)
        r = self.ping_from(eb, "172.16.0.1", count=3)
        self.assertIn("3 packets transmitted, 3 received, 0% packet loss", r.stdout, r.stdout + r.stderr)
        eb.terminate()
        self.assertEqual(eb.wait(LIMIT), 0)
        self.assertEqual(pa.wait(LIMIT), 0)
        self.assertIn("A: link down: terminated by peer", _rest(pa))

    def test_helper_form_refused_when_malformed(self):
        for args in (["pppd", "172.16.0.1"], ["chat", "172.16.0.1:172.16.0.10"],
                     ["pppd", "172.16.0.1:x"], ["pppd", "172.16.0.1:172.16.0.10", "a", "b"]):
            with self.subTest(args=args):
                r = subprocess.run([sys.executable, ENDPOINT] + args, capture_output=True, text=True,
                                   timeout=LIMIT)
                self.assertEqual(r.returncode, 2)
                self.assertIn("error:", r.stderr)
        r = subprocess.run([sys.executable, ENDPOINT, "pppd", "172.16.0.1:172.16.0.10", "qntr.none"],
                           capture_output=True, text=True, timeout=LIMIT,
                           env=dict(os.environ, PLATFORM_ROOT="/nonexistent/ppp_endpoint_test"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot connect to qntr.none", r.stderr)

    def test_silent_peer_times_out(self):
        a, b = socket.socketpair()
        self.addCleanup(b.close)
        fa = a.detach()
        e = self.start("A", fa, "--restart", "0.05")
        os.close(fa)
        self.assertEqual(e.wait(LIMIT), 1)
        log = _rest(e)
        self.assertIn("A: link down: lcp negotiation timed out", log)
        frames = pe.Deframer().feed(b.recv(65536))
        self.assertEqual(len(frames), 11)
        self.assertTrue(all(p == pe.PROTO_LCP and q[0] == pe.CONF_REQ for p, q in frames))

    def test_dead_peer_found_by_echo(self):
        ea, eb = self.link("socketpair", "--echo-interval", "0.1", "--echo-failures", "3")
        deadline = time.monotonic() + LIMIT
        _wait_line(eb, "ipcp up", deadline)
        _wait_line(ea, "ipcp up", deadline)
        # Answered echoes keep the link: a ping of a second is ten echoes.
        r = self.ping_from(eb, "172.16.0.1", count=6)
        self.assertIn("6 received", r.stdout, r.stdout + r.stderr)
        self.assertIsNone(ea.poll())
        os.kill(eb.pid, signal.SIGSTOP)  # the line stays open but nobody answers
        self.addCleanup(lambda: eb.poll() is None and os.kill(eb.pid, signal.SIGCONT))
        self.assertEqual(ea.wait(LIMIT), 1)
        self.assertIn("A: link down: peer not answering echoes", _rest(ea))


if __name__ == "__main__":
    unittest.main()
