#!/usr/bin/env python3
"""The BNEP peer against a small stand-in of the far end on a SOCK_SEQPACKET pair (one SDU
per packet): setup and filter answers, frames echoed back in other header forms, a stand-in
filter set repeated while unanswered, and tshark's btbnep reading the peer's capture."""

import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "bnep_peer.py")
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import oracles  # noqa: E402
import peer_util  # noqa: E402

USER_DLT = peer_util.user_dlt_option("btbnep")
NAP_ADDR = bytes.fromhex("00aabbccddee")


class StandIn:
    """A NAP's answers as the published profile gives them: setup 0x1116 from 0x1115 is taken,
    a wrong destination 1, a wrong source 2, a UUID size other than 2/4/16 3; filter lists
    above 20 bytes 3, a range whose start is above its end 2. Every Ethernet frame comes back
    as a compressed-source-only frame of the same protocol and payload. On "own-filter" it
    sends its own net type filter set up to `tries` times, `gap` s apart, until answered."""

    def __init__(self, sock, tries=4, gap=0.2):
        self.sock = sock
        self.tries, self.gap = tries, gap
        self.got = []
        self.first = threading.Event()  # set with the peer's first frame
        self.answered = threading.Event()
        self.sent_own = []
        threading.Thread(target=self.serve, daemon=True).start()

    def send_own_filter(self):
        def run():
            for _ in range(self.tries):
                self.sock.send(bytes([1, 3, 0, 4, 0x08, 0x00, 0x08, 0x00]))
                self.sent_own.append(time.monotonic())
                if self.answered.wait(self.gap):
                    return
        threading.Thread(target=run, daemon=True).start()

    def serve(self):
        while True:
            try:
                sdu = self.sock.recv(65536)
            except OSError:
                return
            if not sdu:
                return
            self.got.append(sdu)
            self.first.set()
            t = sdu[0] & 0x7F
            ext = sdu[0] & 0x80
            if t == 1:
                self.control(sdu[1:])
            elif t in (0, 2, 3, 4):
                head = {0: 14, 2: 2, 3: 8, 4: 8}[t]
                proto = sdu[1 + head - 2:1 + head]
                pos = 1 + head
                while ext:
                    ext = sdu[pos] & 0x80
                    if sdu[pos] & 0x7F == 0:
                        self.control(sdu[pos + 2:pos + 2 + sdu[pos + 1]])
                    pos += 2 + sdu[pos + 1]
                self.sock.send(bytes([3]) + NAP_ADDR + proto + sdu[pos:])

    def control(self, c):
        if c[0] == 1:
            size = c[1]
            dst, src = c[2:2 + size], c[2 + size:2 + 2 * size]
            if size not in (2, 4, 16):
                code = 3
            elif int.from_bytes(dst[:4] if size == 16 else dst, "big") != 0x1116:
                code = 1
            elif int.from_bytes(src[:4] if size == 16 else src, "big") != 0x1115:
                code = 2
            else:
                code = 0
            self.sock.send(bytes([1, 2, 0, code]))
        elif c[0] in (3, 5):
            n = int.from_bytes(c[1:3], "big")
            w = 4 if c[0] == 3 else 12
            body = c[3:3 + n]
            code = 0
            if n > 20:
                code = 3
            else:
                for i in range(0, n, w):
                    if body[i:i + w // 2] > body[i + w // 2:i + w]:
                        code = 2
            self.sock.send(bytes([1, c[0] + 1, 0, code]))
        elif c[0] in (4, 6):
            self.answered.set()


class Steps:
    """The helpers of the classes below: the stand-in on one end of a pair, the peer on the
    other."""

    def start(self, *steps, extra=(), **standin):
        a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.addCleanup(a.close)
        self.standin = StandIn(a, **standin)
        p = subprocess.Popen([sys.executable, PEER, "--fd", str(b.fileno()), "-t", "2000",
                              *extra, *steps], pass_fds=[b.fileno()], stdout=subprocess.PIPE,
                             text=True)
        b.close()
        return p

    def run_peer(self, *steps, **kw):
        p = self.start(*steps, **kw)
        out, _ = p.communicate(timeout=60)
        return p.returncode, out

    def wait_for_first_frame(self, limit=5):
        """Until the stand-in has the peer's first frame, at most `limit` seconds."""
        self.standin.first.wait(limit)

    def passes(self, *steps, **kw):
        rc, out = self.run_peer(*steps, **kw)
        self.assertEqual(rc, 0, out)
        self.assertIn("bnep: PASS %d steps, 0 bad frames" % len(steps), out)
        return out


class Control(unittest.TestCase):
    start, run_peer, passes = Steps.start, Steps.run_peer, Steps.passes
    wait_for_first_frame = Steps.wait_for_first_frame

    def test_setup_codes(self):
        out = self.passes("setup 0x1116 0x1115", "setup 0x1115 0x1115 code=1",
                          "setup 0x1116 0x1116 code=2", "setup 0x1116 0x1115 size=4",
                          "setup 0x1116 0x1115 size=16", "setup 0x1116 0x1115 size=3 code=3")
        self.assertIn("tx SETUP_CONNECTION_REQUEST uuid_size=2 dst=0x1116 src=0x1115 (7 bytes)", out)
        self.assertIn("rx SETUP_CONNECTION_RESPONSE code=0x0000 (4 bytes)", out)
        self.assertIn("tx SETUP_CONNECTION_REQUEST uuid_size=16 dst=0000111600001000800000805f9b34fb src=0000111500001000800000805f9b34fb (35 bytes)", out)
        self.assertIn("rx SETUP_CONNECTION_RESPONSE code=0x0003", out)
        self.assertIn(bytes.fromhex("010103001116001115"), self.standin.got)
        self.assertEqual(self.standin.got[0], bytes.fromhex("01010211161115"))

    def test_filters(self):
        out = self.passes("setup 0x1116 0x1115", "filter-net 0x0800-0x0806 0x86dd",
                          "filter-net count=6 code=3", "filter-net 0x0806-0x0800 code=2",
                          "filter-multi 00:00:00:00:00:00-00:00:00:00:00:00",
                          "filter-multi count=2 code=3", "filter-net")
        self.assertIn("tx FILTER_NET_TYPE_SET list_len=24 ranges=0x0800-0x0800,0x0802-0x0802,"
                      "0x0804-0x0804,0x0806-0x0806,0x0808-0x0808,0x080A-0x080A (28 bytes)", out)
        self.assertIn("tx FILTER_MULTI_ADDR_SET list_len=12 ranges=00:00:00:00:00:00-"
                      "00:00:00:00:00:00 (16 bytes)", out)
        self.assertIn("tx FILTER_MULTI_ADDR_SET list_len=24", out)
        self.assertIn("rx FILTER_NET_TYPE_RESPONSE code=0x0003", out)
        self.assertIn(bytes.fromhex("0103000808000806" "86dd86dd"), self.standin.got)

    def test_wrong_code_fails(self):
        rc, out = self.run_peer("setup 0x1116 0x1115", "filter-net count=6")
        self.assertEqual(rc, 1, out)
        self.assertIn("FILTER_NET_TYPE_RESPONSE code 0x0003, want 0x0000", out)

    def test_unanswered_filters_repeat(self):
        p = self.start("setup 0x1116 0x1115", "repeats FILTER_NET_TYPE_SET 4 gap=150-400 "
                       "timeout=5000", "quiet 500 FILTER_NET_TYPE_SET",
                       extra=("--filter-answer", "off"), tries=4, gap=0.2)
        self.wait_for_first_frame()
        self.standin.send_own_filter()
        out, _ = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 0, out)
        self.assertEqual(out.count("filter set left unanswered"), 4, out)
        self.assertIn("4 FILTER_NET_TYPE_SET, gaps ", out)
        self.assertFalse(self.standin.answered.is_set())

    def test_answered_filter_stops_the_repeats(self):
        p = self.start("setup 0x1116 0x1115", "expect FILTER_NET_TYPE_SET ranges=0x0800-0x0800",
                       "quiet 800 FILTER_NET_TYPE_SET", tries=4, gap=0.2)
        self.wait_for_first_frame()
        self.standin.send_own_filter()
        out, _ = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 0, out)
        self.assertIn("tx FILTER_NET_TYPE_RESPONSE code=0x0000 (4 bytes) (answer)", out)
        self.assertTrue(self.standin.answered.wait(2))
        self.assertEqual(len(self.standin.sent_own), 1)

    def test_repeats_too_few_fail_in_time(self):
        t0 = time.monotonic()
        rc, out = self.run_peer("repeats FILTER_NET_TYPE_SET 2 timeout=300")
        self.assertEqual(rc, 1, out)
        self.assertIn("0 of 2 FILTER_NET_TYPE_SET in time", out)
        self.assertLess(time.monotonic() - t0, 10)


class Frames(unittest.TestCase):
    start, run_peer, passes = Steps.start, Steps.run_peer, Steps.passes

    def test_ethernet_forms_and_extensions(self):
        out = self.passes(
            "setup 0x1116 0x1115",
            "general 00:AA:BB:CC:DD:EE self 0x0800 45000054",
            "expect COMPRESSED_ETHERNET_SOURCE_ONLY src=00:AA:BB:CC:DD:EE proto=0x0800 payload=45000054",
            "compressed 0x86dd size=100 ext=0x05:0102 ext=0x7f:-",
            "expect COMPRESSED_ETHERNET_SOURCE_ONLY proto=0x86dd",
            "src-only self 0x0806 0001",
            "dst-only ff:ff:ff:ff:ff:ff 0x0806 0002",
            "expect COMPRESSED_ETHERNET_SOURCE_ONLY payload=0002",
            # a filter set carried as a control extension of a data frame is answered too
            "compressed 0x0800 4500 ext=0:03000408000800",
            "expect FILTER_NET_TYPE_RESPONSE code=0")
        self.assertIn("tx GENERAL_ETHERNET dst=00:AA:BB:CC:DD:EE src=00:11:22:33:44:55 "
                      "proto=0x0800 payload=4:45000054 (19 bytes)", out)
        self.assertIn("tx COMPRESSED_ETHERNET proto=0x86DD ext=0x05:0102 ext=0x7F:- "
                      "payload=100:", out)
        self.assertIn("ext=control:FILTER_NET_TYPE_SET list_len=4 ranges=0x0800-0x0800", out)
        self.assertIn(bytes.fromhex("82" "86dd" "850201027f00") + bytes((i * 7 + 1) & 0xFF for i in range(100)),
                      self.standin.got)

    def test_bad_frames_are_printed_and_counted(self):
        p = self.start("expect BAD", "expect BAD", "expect BAD")
        for sdu in (b"\x00\x01\x02", b"\x81\x02\x00\x00", b"\x09\x00"):
            self.standin.sock.send(sdu)
        out, _ = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 0, out)
        self.assertIn("rx BAD GENERAL_ETHERNET header cut short: 3 bytes", out)
        self.assertIn("rx BAD extension header cut short", out)
        self.assertIn("rx BAD unknown BNEP type 0x09", out)
        self.assertIn("PASS 3 steps, 3 bad frames", out)

    def test_unknown_control_is_not_understood(self):
        p = self.start("expect CONTROL_0x44")
        self.standin.sock.send(b"\x01\x44\x01")
        out, _ = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 0, out)
        self.assertIn("tx COMMAND_NOT_UNDERSTOOD type=0x44 (3 bytes) (answer)", out)
        self.assertIn(b"\x01\x00\x44", self.standin.got)

    def test_listens_on_a_seqpacket_socket_of_its_root(self):
        with tempfile.TemporaryDirectory() as root:
            p = subprocess.Popen([sys.executable, PEER, "--listen", "gap.relay.3", "--seqpacket",
                                  "--role", "nap", "-t", "2000", "expect SETUP_CONNECTION_REQUEST",
                                  "compressed 0x0800 00"], stdout=subprocess.PIPE, text=True,
                                 env=dict(os.environ, PLATFORM_ROOT=root))
            try:
                self.assertEqual(p.stdout.readline().strip(), "bnep: listening on gap.relay.3")
                c = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
                c.connect("\0%s:gap.relay.3" % root)
                c.settimeout(10)
                c.send(bytes.fromhex("01010211161115"))
                self.assertEqual(c.recv(100), bytes.fromhex("01020000"))
                self.assertEqual(c.recv(100), bytes.fromhex("02080000"))
                out, _ = p.communicate(timeout=20)
                self.assertEqual(p.returncode, 0, out)
                c.close()
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()

    def test_over_a_tcp_relay(self):
        srv = socket.socket()
        srv.bind(("127.0.0.1", 0))
        srv.listen(1)
        self.addCleanup(srv.close)
        p = subprocess.Popen([sys.executable, PEER, "--tcp", "127.0.0.1:%d" % srv.getsockname()[1],
                              "-t", "2000", "setup 0x1116 0x1115"], stdout=subprocess.PIPE,
                             text=True)
        try:
            srv.settimeout(10)
            c, _ = srv.accept()
            c.settimeout(10)
            self.assertEqual(c.recv(100), bytes.fromhex("01010211161115"))
            c.send(bytes.fromhex("01020000"))
            out, _ = p.communicate(timeout=20)
            self.assertEqual(p.returncode, 0, out)
            self.assertIn("rx SETUP_CONNECTION_RESPONSE code=0x0000", out)
            c.close()
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()

    @oracles.need("tshark")
    def test_capture_decodes_in_tshark(self):
        with tempfile.TemporaryDirectory() as d:
            cap = os.path.join(d, "bnep.pcap")
            self.passes("setup 0x1116 0x1115", "filter-net count=6 code=3",
                        "filter-multi 00:00:00:00:00:00-00:00:00:00:00:00",
                        "general 00:AA:BB:CC:DD:EE self 0x88b5 size=40",
                        "expect COMPRESSED_ETHERNET_SOURCE_ONLY",
                        "compressed 0x88b5 size=3", "expect COMPRESSED_ETHERNET_SOURCE_ONLY",
                        "dst-only 00:AA:BB:CC:DD:EE 0x88b5 00",
                        "expect COMPRESSED_ETHERNET_SOURCE_ONLY",
                extra=("--capture", cap))
            out = subprocess.run(
                ["tshark", "-r", cap, "-o", USER_DLT, "-T", "fields", "-E", "separator=,",
                 "-e", "btbnep.bnep_type", "-e", "btbnep.control_type", "-e", "_ws.malformed",
                 "-e", "btbnep.uuid_size",
                 "-e", "btbnep.list_length", "-e", "btbnep.extension_type",
                 "-e", "btbnep.setup_connection_response_message",
                 "-e", "btbnep.filter_net_type_response_message"],
                capture_output=True, text=True, timeout=60)
            self.assertEqual(out.returncode, 0, out.stderr)
            rows = out.stdout.split()
            self.assertEqual(rows, [
                "0x01,0x01,,2,,,,", "0x01,0x02,,,,,0x0000,",
                "0x01,0x03,,,24,,,", "0x01,0x04,,,,,,0x0003",
                "0x01,0x05,,,12,,,", "0x01,0x06,,,,,,",
                "0x00,,,,,,,", "0x03,,,,,,,", "0x02,,,,,,,", "0x03,,,,,,,",
                "0x04,,,,,,,", "0x03,,,,,,,"])


if __name__ == "__main__":
    unittest.main()
