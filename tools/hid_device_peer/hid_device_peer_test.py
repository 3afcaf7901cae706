#!/usr/bin/env python3
"""The keyboard peer: its reports and record against the HID and USB tables written out by
hand, its answers and fragments on the control channel, and the program over loopback."""

import os
import socket
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import hid_device_peer as hp  # noqa: E402
import oracles  # noqa: E402

PEER = os.path.join(HERE, "hid_device_peer.py")


def parse_de(b, i=0):
    """One SDP data element at i: (value, next index); sequences as lists."""
    h = b[i]
    t, sz = h >> 3, h & 7
    i += 1
    if sz < 5:
        n = [1, 2, 4, 8, 16][sz]
        if t == 0:
            n = 0
    else:
        k = [1, 2, 4][sz - 5]
        n = int.from_bytes(b[i:i + k], "big")
        i += k
    body = b[i:i + n]
    if len(body) != n:
        raise ValueError("element runs past its end")
    if t == 6:
        out, j = [], 0
        while j < n:
            v, j = parse_de(body, j)
            out.append(v)
        return out, i + n
    if t in (1, 3):
        return ("uuid", int.from_bytes(body, "big")) if t == 3 else int.from_bytes(body, "big"), i + n
    if t == 4:
        return bytes(body), i + n
    if t == 5:
        return bool(body[0]), i + n
    raise ValueError("type %d" % t)


class Reports(unittest.TestCase):
    def test_hello_world_is_typed_with_shift(self):
        # a=4 ... z=0x1D, comma 0x36, space 0x2C; left shift is bit 1 of the modifiers
        want = [(2, 0x0B), (0, 0x08), (0, 0x0F), (0, 0x0F), (0, 0x12), (0, 0x36), (0, 0x2C), (2, 0x1A),
                (0, 0x12), (0, 0x15), (0, 0x0F), (0, 0x07)]
        reps = hp.typing_reports("Hello, World")
        self.assertEqual(len(reps), 24)
        for n, (mods, key) in enumerate(want):
            self.assertEqual(reps[2 * n], bytes([1, mods, 0, key, 0, 0, 0, 0, 0]))
            self.assertEqual(reps[2 * n + 1], bytes([1] + [0] * 8))

    def test_layout_table(self):
        cases = {"a": (0x04, False), "Z": (0x1D, True), "1": (0x1E, False), "0": (0x27, False),
                 "!": (0x1E, True), ")": (0x27, True), "\n": (0x28, False), "?": (0x38, True),
                 "~": (0x35, True), "'": (0x34, False)}
        for ch, want in cases.items():
            self.assertEqual(hp.usage_of(ch), want, ch)
        with self.assertRaises(ValueError):
            hp.usage_of("\u00e9")

    def test_descriptors(self):
        d = hp.BOOT_KEYBOARD
        self.assertEqual(d[:8], bytes.fromhex("05010906a1018501"))
        self.assertEqual(d[-1], 0xC0)
        big = hp.oversize_descriptor()
        self.assertEqual(len(big), 1021)
        self.assertTrue(big.endswith(d))


class Record(unittest.TestCase):
    def test_record_attributes(self):
        attrs = dict(hp.sdp_attributes(hp.BOOT_KEYBOARD, subclass=0x40))
        v = {k: parse_de(de)[0] for k, de in attrs.items()}
        self.assertEqual(v[0x0001], [("uuid", 0x1124)])
        self.assertEqual(v[0x0004], [[("uuid", 0x0100), 0x11], [("uuid", 0x0011)]])
        self.assertEqual(v[0x000D], [[[("uuid", 0x0100), 0x13], [("uuid", 0x0011)]]])
        self.assertEqual(v[0x0009], [[("uuid", 0x1124), 0x0100]])
        self.assertEqual(v[0x0202], 0x40)
        self.assertEqual(v[0x0206], [[0x22, hp.BOOT_KEYBOARD]])
        self.assertIs(v[0x020E], True)
        # the long descriptor needs the 16-bit length forms
        big = dict(hp.sdp_attributes(hp.oversize_descriptor()))[0x0206]
        self.assertEqual(big[0], 0x36)
        self.assertEqual(parse_de(big)[0], [[0x22, hp.oversize_descriptor()]])

    def test_words_for_the_framework_client(self):
        out = subprocess.run([sys.executable, PEER, "sdp", "--subclass", "0x00"], capture_output=True,
                             text=True, timeout=20, check=True).stdout.split()
        self.assertIn("0x0001=35031911" "24", out)
        self.assertIn("0x0202=0800", out)
        words = dict(w.split("=") for w in out)
        self.assertEqual(parse_de(bytes.fromhex(words["0x0206"]))[0], [[0x22, hp.BOOT_KEYBOARD]])


class Control(unittest.TestCase):
    def setUp(self):
        self.sent = []
        self.lines = []
        self.kb = hp.Keyboard(lambda ch, b: self.sent.append((ch, b)), self.lines.append, host_mtu=48, mtu=48)

    def answer(self, sdu):
        self.sent.clear()
        self.kb.received("control", bytes(sdu))
        return [b.hex() for ch, b in self.sent]

    def test_answers(self):
        cases = [
            ("SET_PROTOCOL boot", [0x70], ["00"]),
            ("GET_PROTOCOL", [0x60], ["a000"]),
            ("SET_PROTOCOL report", [0x71], ["00"]),
            ("SET_IDLE 0", [0x90, 0x00], ["00"]),
            ("SET_IDLE without rate", [0x90], ["04"]),
            ("GET_IDLE", [0x80], ["a000"]),
            ("GET_REPORT input 1", [0x41, 0x01], ["a1010000000000000000"]),
            ("GET_REPORT input 1 size 3", [0x49, 0x01, 0x03, 0x00], ["a1010000"]),
            ("GET_REPORT feature", [0x43, 0x01], ["02"]),
            ("GET_REPORT unknown id", [0x41, 0x07], ["02"]),
            ("GET_REPORT other type", [0x40, 0x01], ["04"]),
            ("GET_REPORT no id", [0x41], ["04"]),
            ("SET_REPORT LEDs", [0x52, 0x01, 0x02], ["00"]),
            ("GET_REPORT output", [0x42, 0x01], ["a20102"]),
            ("SET_REPORT 0a0b", [0x52, 0x0A, 0x0B], ["02"]),
            ("SET_REPORT input", [0x51, 0x01, 0x00], ["04"]),
            ("HID_CONTROL NOP", [0x10], []),
            ("HID_CONTROL reserved", [0x1E], ["03"]),
            ("reserved transaction", [0x20], ["03"]),
        ]
        for name, sdu, want in cases:
            self.assertEqual(self.answer(sdu), want, name)
        self.assertIn("rx control SET_REPORT type=output data=0a0b", self.lines)
        self.assertIn("report control SET_REPORT type=output len=2 data=0a0b", self.lines)
        self.assertEqual(self.answer([0x15]), [])
        self.assertTrue(self.kb.unplugged)

    def test_fragments_to_the_host(self):
        # 47 bytes after the header fill the MTU of 48: an empty DATC follows; 48 bytes give a
        # full packet and a DATC of one byte
        for n, want in [(46, [47]), (47, [48, 1]), (48, [48, 2]), (47 + 47, [48, 48, 1])]:
            self.sent.clear()
            self.kb.send("control", 0xA3, bytes(range(n)))
            self.assertEqual([len(b) for ch, b in self.sent], want, n)
            self.assertEqual(self.sent[0][1][0], 0xA3)
            self.assertTrue(all(b[0] == 0xB3 for ch, b in self.sent[1:]))
            self.assertEqual(b"".join(b[1:] for ch, b in self.sent), bytes(range(n)))

    def test_fragments_from_the_host(self):
        body = bytes([0x01]) + bytes(range(60))
        self.kb.received("control", bytes([0x52]) + body[:47])
        self.assertEqual(self.sent, [])  # waits for the rest
        self.kb.received("control", bytes([0xB2]) + body[47:])
        self.assertIn("report control SET_REPORT type=output len=61 data=" + body.hex(), self.lines)
        self.assertEqual([b.hex() for ch, b in self.sent], ["02"])
        # a full packet and an empty DATC
        self.lines.clear()
        self.kb.received("interrupt", bytes([0xA2]) + bytes(47))
        self.kb.received("interrupt", bytes([0xB2]))
        self.assertIn("report interrupt DATA type=output len=47 data=" + "00" * 47, self.lines)

    def test_fill_mtu_answer(self):
        kb = hp.Keyboard(lambda ch, b: self.sent.append((ch, b)), self.lines.append, host_mtu=48, mtu=48,
                         hostile=["fill-mtu"])
        self.sent.clear()
        kb.received("control", bytes([0x41, 0x01]))
        self.assertEqual([b.hex() for ch, b in self.sent][1:], ["b1"])
        self.assertEqual(len(self.sent[0][1]), 48)

    def test_silent(self):
        kb = hp.Keyboard(lambda ch, b: self.sent.append((ch, b)), self.lines.append, hostile=["silent"])
        kb.received("control", bytes([0x70]))
        self.assertEqual(self.sent, [])


class Program(unittest.TestCase):
    def run_peer(self, *args):
        p = subprocess.Popen([sys.executable, PEER, "run", "--listen", "--linger", "5"] + list(args),
                             stdout=subprocess.PIPE, text=True)
        self.addCleanup(p.kill)
        line = p.stdout.readline().split()
        self.assertEqual(line[:1], ["listening"], line)
        return p, int(line[2]), int(line[4])

    def recv_until(self, s, n, timeout=10):
        s.settimeout(timeout)
        got = b""
        deadline = time.monotonic() + timeout
        while len(got) < n and time.monotonic() < deadline:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
        return got

    def test_types_over_the_interrupt_channel_and_answers_on_control(self):
        p, cport, iport = self.run_peer("--type", "Hi", "--type-delay", "0.3")
        c = socket.create_connection(("127.0.0.1", cport), 10)
        i = socket.create_connection(("127.0.0.1", iport), 10)
        got = self.recv_until(i, 4 * 10)
        want = b"".join(bytes([0xA1]) + r for r in hp.typing_reports("Hi"))
        self.assertEqual(got, want)
        c.sendall(bytes([0x70]))
        self.assertEqual(self.recv_until(c, 1), b"\x00")
        c.close()
        i.close()
        out = p.communicate(timeout=20)[0]
        self.assertIn("control connected", out)
        self.assertIn("typed 2 characters", out)
        self.assertIn("rx control SET_PROTOCOL boot", out)
        self.assertIn("tx control HANDSHAKE SUCCESSFUL", out)
        self.assertIn("closed interrupt", out)

    def test_early_interrupt_connects_interrupt_first(self):
        lc, li = socket.socket(), socket.socket()
        for s in (lc, li):
            s.bind(("127.0.0.1", 0))
            s.listen(1)
            s.settimeout(10)
        order = []

        def accept(name, s):
            conn, _ = s.accept()
            order.append(name)
            conn.close()

        ts = [threading.Thread(target=accept, args=(n, s)) for n, s in (("control", lc), ("interrupt", li))]
        for t in ts:
            t.start()
        p = subprocess.run([sys.executable, PEER, "run", "--control", "127.0.0.1:%d" % lc.getsockname()[1],
                            "--interrupt", "127.0.0.1:%d" % li.getsockname()[1], "--hostile", "early-interrupt",
                            "--linger", "2"], capture_output=True, text=True, timeout=30)
        for t in ts:
            t.join(10)
        lc.close()
        li.close()
        self.assertEqual(order, ["interrupt", "control"], p.stdout)
        lines = p.stdout.splitlines()
        self.assertLess(lines.index("interrupt connected"), lines.index("control connected"))

    def test_commands_from_standard_input(self):
        p = subprocess.Popen([sys.executable, PEER, "run", "--listen", "--stdin"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
        self.addCleanup(p.kill)
        line = p.stdout.readline().split()
        c = socket.create_connection(("127.0.0.1", int(line[2])), 10)
        i = socket.create_connection(("127.0.0.1", int(line[4])), 10)
        for want in ("control connected", "interrupt connected"):
            self.assertEqual(p.stdout.readline().strip(), want)
        p.stdin.write("type A\nsend interrupt a1ff\nsend nowhere 00\nunplug\nclose\n")
        p.stdin.flush()
        self.assertEqual(self.recv_until(i, 22), b"".join(bytes([0xA1]) + r for r in hp.typing_reports("A"))
                         + bytes([0xA1, 0xFF]))
        self.assertEqual(self.recv_until(c, 1), bytes([0x15]))
        out = p.communicate(timeout=20)[0]
        c.close()
        i.close()
        self.assertIn("typed 1 characters", out)
        self.assertIn("error no channel 'nowhere'", out)
        self.assertIn("tx control HID_CONTROL VIRTUAL_CABLE_UNPLUG", out)
        self.assertIn("ok close", out)
        self.assertIn("done", out)

    def test_bad_switches(self):
        for args in (["--hostile", "nonsense", "--listen"], ["--mtu", "47", "--listen"], []):
            r = subprocess.run([sys.executable, PEER, "run"] + args, capture_output=True, text=True, timeout=20)
            self.assertEqual(r.returncode, 2, args)


@oracles.need("tshark")
class Tshark(unittest.TestCase):
    """The recorded channels read back by tshark's HID dissector: the typed keys, the
    handshakes, and a report split into DATA and DATC packets."""

    def test_typed_keys_and_answers_decode(self):
        import tempfile
        d = tempfile.mkdtemp()
        cap = os.path.join(d, "hid.pcap")
        p = subprocess.Popen([sys.executable, PEER, "run", "--listen", "--linger", "5", "--type", "Hello, World",
                              "--type-delay", "0.3", "--host-mtu", "48", "--capture", cap, "--hostile", "fill-mtu"],
                             stdout=subprocess.PIPE, text=True)
        self.addCleanup(p.kill)
        line = p.stdout.readline().split()
        c = socket.create_connection(("127.0.0.1", int(line[2])), 10)
        i = socket.create_connection(("127.0.0.1", int(line[4])), 10)
        i.settimeout(10)
        got = b""
        while len(got) < 24 * 10:
            chunk = i.recv(4096)
            self.assertTrue(chunk, "interrupt closed early")
            got += chunk
        c.settimeout(10)
        c.sendall(bytes([0x90, 0x00]))  # SET_IDLE 0
        self.assertEqual(c.recv(16), b"\x00")
        c.sendall(bytes([0x41, 0x01]))  # GET_REPORT input 1, answered to fill the MTU
        got = b""
        while len(got) < 48 + 1:
            chunk = c.recv(4096)
            self.assertTrue(chunk)
            got += chunk
        c.close()
        i.close()
        p.communicate(timeout=20)
        fields = ["bthid.transaction_type", "bthid.parameter.report_type", "bthid.result_code",
                  "usbhid.boot_report.keyboard.modifier.left_shift", "usbhid.boot_report.keyboard.keycode_1", "btl2cap.cid"]
        cmd = ["tshark", "-r", cap, "-Y", "bthid", "-T", "fields", "-E", "separator=|"]
        for f in fields:
            cmd += ["-e", f]
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = [ln.split("|") for ln in r.stdout.splitlines()]
        types = [int(row[0], 0) for row in rows]
        keys = [(row[3], int(row[4], 0)) for row, t in zip(rows, types)
                if t == hp.DATA and row[4] and int(row[5], 0) == hp.Capture.CIDS["interrupt"][1]]
        want = []
        for ch in "Hello, World":
            usage, shift = hp.usage_of(ch)
            want += [("True" if shift else "False", usage), ("False", 0)]
        norm = [("True" if s in ("1", "True") else "False", k) for s, k in keys]
        self.assertEqual(norm, want)
        self.assertIn(hp.HANDSHAKE, types)
        # the GET_REPORT answer: a full DATA and an empty DATC
        self.assertEqual(types[-2:], [hp.DATA, hp.DATC])
        # tshark wants a protocol code in every DATC, so the empty one that ends a report
        # which filled the MTU is the one packet it calls malformed
        bad = subprocess.run(["tshark", "-r", cap, "-Y", "_ws.malformed || _ws.expert.severity == error", "-T",
                              "fields", "-e", "bthid.transaction_type", "-e", "btl2cap.length"],
                             capture_output=True, text=True, timeout=60).stdout.split()
        self.assertEqual(bad, ["0x0b", "1"])


if __name__ == "__main__":
    unittest.main()
