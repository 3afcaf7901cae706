#!/usr/bin/env python3
"""The SIM Access client against a small stand-in of the phone's server: a stream parser, the
negotiating / active / disconnecting sub-states, the phone's card rules and a disconnection
timer, with faults to show that the client notices wrong answers."""

import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "sap_client_peer.py")
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import oracles  # noqa: E402
import peer_util  # noqa: E402

USER_DLT = peer_util.user_dlt_option("btsap")
GSM_INS = {0xA4, 0xF2, 0xB0, 0xD6, 0xB2, 0xDC, 0xA2, 0x32, 0x20, 0x24, 0x26, 0x28, 0x2C, 0x04,
           0x44, 0x88, 0xFA, 0xC0}


def msg(mid, *params):
    out = bytearray([mid, len(params), 0, 0])
    for pid, value in params:
        out += bytes([pid, 0]) + len(value).to_bytes(2, "big") + value + bytes(-len(value) % 4)
    return bytes(out)


class StandIn:
    """One client at a time on an abstract socket. faults: a set of names that make it answer
    wrongly."""

    def __init__(self, name, faults=(), disc_timeout=0.5, min_size=32, max_size=300):
        self.name = name
        self.faults = set(faults)
        self.disc_timeout = disc_timeout
        self.min, self.max = min_size, max_size
        self.reads = []
        self.received = []
        if name is None:  # a TCP relay's end instead
            self.srv = socket.socket()
            self.srv.bind(("127.0.0.1", 0))
            self.port = self.srv.getsockname()[1]
        else:
            self.srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.srv.bind("\0" + name)
        self.srv.listen(1)
        self.conn = None
        self.lock = threading.Lock()
        self.card = 0
        self.sim_removed = False
        self.card_lock = threading.Lock()  # a card change falls between two requests
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def send(self, data):
        with self.lock:
            if self.conn:
                self.conn.sendall(data)

    def card_status(self, status):
        """The framework's card change: reset sends 1, removed 3, inserted 4 (powered off)."""
        with self.card_lock:
            self.card = status
            self.sim_removed = status == 3
            self.send(msg(0x11, (8, bytes([status]))))

    def serve(self):
        try:
            self.conn, _ = self.srv.accept()
        except OSError:
            return
        sub = "neg"
        buf = bytearray()
        msg_size = 0xFFFF
        deadline = None
        self.conn.settimeout(0.05)
        while True:
            if deadline and time.monotonic() > deadline:
                self.conn.close()
                return
            try:
                data = self.conn.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            if not data:
                return
            self.reads.append(len(data))
            buf += data
            while True:
                r = self.parse(buf, msg_size)
                if r is None:
                    break
                if r == "error":
                    buf.clear()
                    self.send(msg(0x12))
                    break
                mid, params = r
                self.received.append(mid)
                with self.card_lock:
                    sub, msg_size, deadline = self.answer(mid, params, sub, msg_size, deadline)

    def parse(self, b, msg_size):
        if len(b) < 4:
            return None
        if b[1] > 2 or b[2] or b[3]:
            return "error"
        pos, params = 4, {}
        for _ in range(b[1]):
            if len(b) < pos + 4:
                return None
            pid, n = b[pos], int.from_bytes(b[pos + 2:pos + 4], "big")
            if pid > 8 or n + 8 > msg_size:
                return "error"
            padded = n + (-n % 4)
            if len(b) < pos + 4 + padded:
                return None
            params[pid] = bytes(b[pos + 4:pos + 4 + n])
            pos += 4 + padded
        mid = b[0]
        del b[:pos]
        return mid, params

    def result(self, mid, code, *extra):
        return msg(mid + 1, (2, bytes([code])), *extra)

    def answer(self, mid, params, sub, msg_size, deadline):
        powered = self.card in (1, 5)
        refuse = {0: 1, 1: 5, 2: 2, 3: 4, 4: 3, 5: 5}[self.card]
        if sub == "disc":
            return sub, msg_size, deadline
        if mid == 0x00:
            size = int.from_bytes(params.get(0, b"\0\0"), "big")
            if size < self.min:
                self.send(msg(0x01, (1, b"\x03"), (0, self.min.to_bytes(2, "big"))))
            elif size > self.max:
                self.send(msg(0x01, (1, b"\x02"), (0, self.max.to_bytes(2, "big"))))
            else:
                if not self.sim_removed:
                    self.card = 1
                status = 2 if "wrong-connect-status" in self.faults else self.card
                self.send(msg(0x01, (1, b"\x00")) + msg(0x11, (8, bytes([status]))))
                return "act", size, deadline
        elif mid == 0x02:
            self.send(msg(0x03))
            if "no-disconnect-timer" not in self.faults:
                deadline = time.monotonic() + self.disc_timeout
            return "disc", 0xFFFF, deadline
        elif mid not in (0x05, 0x07, 0x09, 0x0B, 0x0D, 0x0F):
            self.send(msg(0x12))
        elif sub == "neg":
            self.send(msg(mid + 1, (1, b"\x00")))
        elif mid == 0x07:
            atr = b"\x3b\x00" if "wrong-atr" in self.faults else b"\x01\x03\x3f\x00\xc0"
            self.send(self.result(mid, 0, (6, atr)) if powered else self.result(mid, refuse))
        elif mid == 0x05:
            apdu = params.get(4, b"")
            if not powered:
                self.send(self.result(mid, refuse))
            elif len(apdu) >= 2 and apdu[0] == 0xA0 and apdu[1] in GSM_INS:
                self.send(self.result(mid, 6))
            else:
                self.send(self.result(mid, 1))
        elif mid == 0x0D:
            if powered:
                self.card = 1
            self.send(self.result(mid, 0 if powered else refuse))
        elif mid == 0x09:
            if powered:
                self.card = 4
            self.send(self.result(mid, 0 if powered else refuse))
        elif mid == 0x0B:
            if "power-on-always" in self.faults:
                self.card = 5
                self.send(self.result(mid, 0))
            elif self.card == 4:
                self.card = 5
                self.send(self.result(mid, 0))
            else:
                self.send(self.result(mid, refuse))
        elif mid == 0x0F:
            b = 3 | (0xC0 if self.card in (1, 5) else 0x40 if self.card == 4 else 0)
            self.send(self.result(mid, 1 if self.card in (0, 2) else 0, (7, bytes([b]))))
        return sub, msg_size, deadline

    def close(self):
        self.srv.close()
        with self.lock:
            if self.conn:
                self.conn.close()


class PeerSteps:
    """The helpers of the classes that run the peer against one stand-in each."""
    faults = ()

    def setUp(self):
        self.name = "sap-test-%d-%s" % (os.getpid(), self.id().rsplit(".", 1)[-1])
        self.server = StandIn(self.name, self.faults)
        self.addCleanup(self.server.close)

    def run_peer(self, *steps, extra=(), timeout=30):
        env = dict(os.environ)
        env.pop("PLATFORM_ROOT", None)
        p = subprocess.run([sys.executable, PEER, "--socket", self.name, "-t", "2000", *extra,
                            *steps], capture_output=True, text=True, timeout=timeout, env=env)
        return p.returncode, p.stdout

    def passes(self, *steps, **kw):
        rc, out = self.run_peer(*steps, **kw)
        self.assertEqual(rc, 0, out)
        self.assertIn("sap: PASS %d steps" % len(steps), out)
        return out

    def fails(self, text, *steps, **kw):
        rc, out = self.run_peer(*steps, **kw)
        self.assertEqual(rc, 1, out)
        self.assertIn(text, out)
        return out


class Session(unittest.TestCase):
    faults = PeerSteps.faults
    setUp, run_peer = PeerSteps.setUp, PeerSteps.run_peer
    passes, fails = PeerSteps.passes, PeerSteps.fails

    def test_negotiation_and_every_request(self):
        out = self.passes("connect 20", "connect 400", "connect 256", "atr",
                          "apdu A0 A4 00 00 02 3F 00", "apdu 00 A4 00 00 02 3F 00",
                          "reader-status", "power-on", "power-off", "atr", "reader-status",
                          "power-on", "reset", "disconnect")
        for line in ("rx CONNECT_RESP ConnectionStatus=3 MaxMsgSize=32 (20 bytes)",
                     "rx CONNECT_RESP ConnectionStatus=2 MaxMsgSize=300 (20 bytes)",
                     "rx STATUS_IND StatusChange=1 (12 bytes)",
                     "rx TRANSFER_ATR_RESP ResultCode=0 ATR=01033f00c0 (24 bytes)",
                     "tx TRANSFER_APDU_REQ CommandAPDU=a0a40000023f00 (16 bytes)",
                     "rx TRANSFER_APDU_RESP ResultCode=6 (12 bytes)",
                     "rx TRANSFER_APDU_RESP ResultCode=1 (12 bytes)",
                     "rx TRANSFER_CARD_READER_STATUS_RESP ResultCode=0 CardReaderStatus=0xC3",
                     "rx POWER_SIM_ON_RESP ResultCode=5", "rx POWER_SIM_OFF_RESP ResultCode=0",
                     "rx TRANSFER_ATR_RESP ResultCode=3",
                     "rx TRANSFER_CARD_READER_STATUS_RESP ResultCode=0 CardReaderStatus=0x43",
                     "rx POWER_SIM_ON_RESP ResultCode=0", "rx DISCONNECT_RESP (4 bytes)"):
            self.assertIn(line, out)

    def test_requests_before_connect_get_connection_status(self):
        out = self.passes("atr", "power-on", "connect 256")
        self.assertIn("rx TRANSFER_ATR_RESP ConnectionStatus=0", out)

    def test_card_removed_then_inserted(self):
        def later():
            deadline = time.monotonic() + 10
            while 0x0F not in self.server.received and time.monotonic() < deadline:
                time.sleep(0.01)
            self.server.card_status(3)

        threading.Thread(target=later, daemon=True).start()
        out = self.passes("connect 256", "reader-status", "expect STATUS_IND StatusChange=3",
                          "reset result=4", "atr result=4", "power-on result=4")
        self.assertIn("rx RESET_SIM_RESP ResultCode=4", out)

    def test_random_sequence_with_card_changes(self):
        stop = threading.Event()

        def changes():
            import random
            rng = random.Random(4)
            while not stop.wait(rng.uniform(0.005, 0.03)):
                if 0x00 in self.server.received:
                    self.server.card_status(rng.choice((1, 3, 4)))

        t = threading.Thread(target=changes, daemon=True)
        t.start()
        self.addCleanup(stop.set)
        out = self.passes("connect 256", "random 11 300")
        self.assertIn("random seed 11: 300 requests agree", out)
        self.assertGreater(out.count("rx STATUS_IND"), 10)
        self.assertIn("ResultCode=4", out)

    def test_split_and_merged_writes(self):
        out = self.passes("connect 256 split=3", "apdu A0A4000002 3F00 split=1,1,1,1,1,5",
                          "merge atr ; reader-status ; apdu A0B0000010",
                          "merge split=6,13 atr ; power-off ; atr", "disconnect")
        self.assertIn("in writes 3,9", out)
        self.assertIn("sap: tx TRANSFER_ATR_REQ (4 bytes)\nsap: tx TRANSFER_CARD_READER_STATUS_REQ "
                      "(4 bytes)\nsap: tx TRANSFER_APDU_REQ CommandAPDU=a0b0000010 (16 bytes)\n"
                      "sap: tx 3 messages, 24 bytes, in one write", out)
        self.assertIn("sap: tx 3 messages, 12 bytes, in writes 6,6", out)
        self.assertIn("rx TRANSFER_ATR_RESP ResultCode=3", out)
        self.assertIn(3, self.server.reads[:1])   # the first read held 3 bytes only

    def test_random_sequence_agrees(self):
        out = self.passes("connect 256", "random 7 150", "disconnect")
        self.assertIn("random seed 7: 150 requests agree", out)
        self.assertGreater(out.count("tx "), 150)


    @oracles.need("tshark")
    def test_capture_decodes_in_tshark(self):
        with tempfile.TemporaryDirectory() as d:
            cap = os.path.join(d, "sap.pcap")
            self.passes("connect 20", "connect 256", "atr", "apdu A0A4000002 3F00",
                        "reader-status", "power-off", "merge power-on ; atr", "disconnect",
                        extra=("--capture", cap))
            out = subprocess.run(["tshark", "-r", cap, "-o", USER_DLT, "-T", "fields",
                                  "-E", "separator=,", "-e", "btsap.msg_id", "-e", "_ws.malformed",
                                  "-e", "btsap.parameter.max_msg_size",
                                  "-e", "btsap.parameter.result_code",
                                  "-e", "btsap.parameter.card_reader_status.card_reader_identity"],
                                 capture_output=True, text=True, timeout=60)
            self.assertEqual(out.returncode, 0, out.stderr)
            rows = out.stdout.split()
            self.assertEqual(rows, [
                "0x00,,20,,", "0x01,,32,,", "0x00,,256,,", "0x01,,,,", "0x11,,,,", "0x07,,,,",
                "0x08,,,0x00,", "0x05,,,,", "0x06,,,0x06,", "0x0f,,,,", "0x10,,,0x00,0x03",
                "0x09,,,,", "0x0a,,,0x00,", "0x0b,,,,", "0x07,,,,", "0x0c,,,0x00,",
                "0x08,,,0x00,", "0x02,,,,", "0x03,,,,"])


class Hostile(unittest.TestCase):
    faults = PeerSteps.faults
    setUp, run_peer = PeerSteps.setUp, PeerSteps.run_peer
    passes, fails = PeerSteps.passes, PeerSteps.fails

    def test_lengths_beyond_max_msg_size(self):
        out = self.passes("connect 64", "hostile over-size 4", "expect ERROR_RESP",
                          "hostile pad-wrap", "expect ERROR_RESP", "hostile pad-wrap 65535 8",
                          "expect ERROR_RESP", "hostile params 3", "expect ERROR_RESP", "atr",
                          "hostile over-size 40", "drain 200", "reader-status")
        self.assertIn("CommandAPDU of 60 bytes (message 68, MaxMsgSize 64)", out)
        self.assertIn("declaring CommandAPDU length 65533, 0 value bytes", out)

    def test_silence_after_disconnect(self):
        out = self.passes("connect 256", "disconnect silent timeout=3000 after=400-2500")
        self.assertRegex(out, r"closed \d\.\d\d s after DISCONNECT_RESP")

    def test_close_outside_the_range_fails(self):
        self.fails("want 1500 to 2500", "connect 256",
                   "disconnect silent timeout=3000 after=1500-2500")

    def test_disconnect_times_out_when_kept(self):
        self.server.faults.add("no-disconnect-timer")
        self.fails("still open 1.0 s after DISCONNECT_RESP", "connect 256",
                   "disconnect silent timeout=1000")


class WrongServer(unittest.TestCase):
    cases = [
        ("wrong-atr", ["connect 256", "atr"], "TRANSFER_ATR_REQ: got TRANSFER_ATR_RESP"),
        ("wrong-connect-status", ["connect 256"], "STATUS_IND 2 after connect, want 1"),
        ("power-on-always", ["connect 256", "random 3 200"], "POWER_SIM_ON_REQ: got"),
    ]

    def test_model_catches_wrong_answers(self):
        for i, (fault, steps, text) in enumerate(self.cases):
            with self.subTest(fault=fault):
                name = "sap-wrong-%d-%d" % (os.getpid(), i)
                server = StandIn(name, [fault])
                try:
                    env = dict(os.environ)
                    env.pop("PLATFORM_ROOT", None)
                    p = subprocess.run([sys.executable, PEER, "--socket", name, "-t", "2000",
                                        *steps], capture_output=True, text=True, timeout=30,
                                       env=env)
                finally:
                    server.close()
                self.assertEqual(p.returncode, 1, p.stdout)
                self.assertIn(text, p.stdout)

    def test_over_a_tcp_relay(self):
        server = StandIn(None)
        try:
            p = subprocess.run([sys.executable, PEER, "--tcp", "127.0.0.1:%d" % server.port,
                                "-t", "2000", "connect", "atr", "disconnect"],
                               capture_output=True, text=True, timeout=30)
        finally:
            server.close()
        self.assertEqual(p.returncode, 0, p.stdout)
        self.assertIn("sap: tx CONNECT_REQ MaxMsgSize=256 (12 bytes)", p.stdout)
        self.assertIn("rx TRANSFER_ATR_RESP ResultCode=0 ATR=01033f00c0", p.stdout)

    def test_no_answer_fails_in_time(self):
        name = "sap-mute-%d" % os.getpid()
        srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        srv.bind("\0" + name)
        srv.listen(1)
        try:
            t0 = time.monotonic()
            p = subprocess.run([sys.executable, PEER, "--socket", name, "-t", "300",
                                "connect 256"], capture_output=True, text=True, timeout=30,
                               env={k: v for k, v in os.environ.items() if k != "PLATFORM_ROOT"})
            self.assertEqual(p.returncode, 1, p.stdout)
            self.assertIn("no CONNECT_RESP in time", p.stdout)
            self.assertLess(time.monotonic() - t0, 10)
        finally:
            srv.close()

    def test_platform_root_scopes_the_socket_and_listen_mode(self):
        with tempfile.TemporaryDirectory() as root:
            env = dict(os.environ, PLATFORM_ROOT=root)
            p = subprocess.Popen([sys.executable, PEER, "--listen-port", "9123", "-t", "2000",
                                  "connect 256", "atr"], stdout=subprocess.PIPE, text=True,
                                 env=env)
            try:
                self.assertEqual(p.stdout.readline().strip(), "listening on qntr.bt.vmkif.9123")
                c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                c.connect("\0%s:qntr.bt.vmkif.9123" % root)
                buf = b""
                while len(buf) < 12:
                    chunk = c.recv(64)
                    self.assertTrue(chunk)
                    buf += chunk
                self.assertEqual(buf, msg(0x00, (0, b"\x01\x00")))
                c.sendall(msg(0x01, (1, b"\x00")) + msg(0x11, (8, b"\x01")))
                buf = b""
                while len(buf) < 4:
                    chunk = c.recv(64)
                    self.assertTrue(chunk)
                    buf += chunk
                self.assertEqual(buf, msg(0x07))
                c.sendall(msg(0x08, (2, b"\x00"), (6, bytes.fromhex("01033f00c0"))))
                out, _ = p.communicate(timeout=20)
                self.assertEqual(p.returncode, 0, out)
                c.close()
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()


if __name__ == "__main__":
    unittest.main()
